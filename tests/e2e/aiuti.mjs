// Shared pieces of the end-to-end tests: build settings, fakes, the page's
// visible state in one call, the dry-run journal, the starter set.

import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { BUILD, aspetta, scriptEseguibile, pausa } from './finestra.mjs';

// A setting of the build, as CMake cached it.
export function impostazione(nome) {
  const cache = readFileSync(join(BUILD, 'CMakeCache.txt'), 'utf8');
  const m = cache.match(new RegExp('^' + nome + ':[A-Z]+=(.*)$', 'm'));
  if (!m) throw new Error(`${nome} non è nella cache di ${BUILD}`);
  return m[1];
}

export const VERSIONE_CLAUDE = '2.1.0 (Claude Code)';

// A `claude` in HOME/.local/bin that answers --version.
export function claudeFinto(home) {
  return scriptEseguibile(
    join(home, '.local/bin/claude'),
    `if [ "$1" = "--version" ]; then echo "${VERSIONE_CLAUDE}"; fi\nexit 0\n`,
  );
}

// Everything the tests look at on the page, read in one script call.
export function quadro(wd) {
  return wd.executeScript(`
    const $ = (id) => document.getElementById(id);
    const testo = (id) => $(id).textContent;
    const spia = (id) => $(id).querySelector('.spia').className;
    return {
      chip: testo('stato-chip-testo'),
      chipClasse: $('stato-chip').className,
      contatore: testo('contatore'),
      attiva: document.querySelector('.schermata.attiva').dataset.passo,
      occhiello: $('occhiello-fine').querySelector('.occhiello-testo').textContent,
      titolo: $('titolo-fine').textContent,
      nucleo: testo('nucleo-testo'),
      orbita: testo('orbita-eti'),
      avanti: $('btn-avanti').textContent.trim(),
      avantiDisattivo: $('btn-avanti').disabled,
      indietroDisattivo: $('btn-indietro').disabled,
      compitoCartella: $('compito-cartella').className,
      compitoControllo: $('compito-controllo').className,
      registro: testo('registro'),
      dettagliAperti: document.querySelector('.dettagli').open,
      azioniNascoste: $('azioni-fine').hidden,
      linkNascosti: $('link-fine').hidden,
      secco: !$('secco').hidden,
      versione: testo('versione'),
      claudeEsito: testo('claude-esito'),
      claudeEsitoClasse: $('claude-esito').className,
      spie: [spia('riga-node'), spia('riga-claude'), spia('riga-login')],
      dettagli: ['riga-node', 'riga-claude', 'riga-login'].map((id) => $(id).querySelector('.dettaglio').textContent),
      cartella: $('cartella').value,
      nome: $('nome').value,
      link: [...document.querySelectorAll('#link-fine [data-link]')].map((b) => b.dataset.link),
    };`);
}

// Waits for the installation run on screen 4 to end; returns the page state.
export async function aspettaFineRun(wd, timeoutMs = 30000) {
  // Without Claude Code a run that succeeds ends on "Motore da completare".
  await aspetta(wd, "!document.getElementById('btn-avanti').disabled && document.querySelector('.schermata.attiva').dataset.passo === '4' && ['Fenduro pronto', 'Serve una mano', 'Motore da completare'].includes(document.getElementById('stato-chip-testo').textContent)", { timeoutMs, cosa: 'la fine della installazione' });
  return quadro(wd);
}

// Waits until the page has had, and handled, the answer to every command it
// sent so far: commands are answered one at a time in arrival order, so one
// more sent now comes back after all of them.
export async function aspettaComandi(wd) {
  await wd.executeScript("window.__barriera = false; window.__QUARN__.comando('questo_mac').finally(() => { window.__barriera = true; }); return true;");
  await aspetta(wd, 'window.__barriera === true', { cosa: 'le risposte ai comandi già mandati' });
}

const RIGA_GIORNALE = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}) (AVREBBE ESEGUITO|SCRITTO): (.*)$/;

// The descriptions of the journal's lines of one kind: the simulated actions
// (AVREBBE ESEGUITO), or what the dry run did write (SCRITTO). Throws on a
// malformed line.
export function vociGiornale(testo, tipo = 'AVREBBE ESEGUITO') {
  if (testo === '') return [];
  if (!testo.endsWith('\n')) throw new Error('giornale senza a capo finale: ' + JSON.stringify(testo));
  return testo.slice(0, -1).split('\n').map((riga) => {
    const m = riga.match(RIGA_GIORNALE);
    if (!m) throw new Error('riga del giornale malformata: ' + JSON.stringify(riga));
    return m;
  }).filter((m) => m[2] === tipo).map((m) => m[3]);
}

// Waits until the journal holds n simulated actions; returns their descriptions.
export async function aspettaGiornale(finestra, n, timeoutMs = 10000) {
  const fine = Date.now() + timeoutMs;
  for (;;) {
    const voci = vociGiornale(finestra.giornale);
    if (voci.length >= n) return voci;
    if (Date.now() > fine) throw new Error(`il giornale ha ${voci.length} righe, ne aspettavo ${n}: ${JSON.stringify(voci)}`);
    await pausa(100);
  }
}

// The starter set's files, relative paths, as the folder should receive them
// (top-level kit.mjs and .DS_Store files are not part of the copy).
export function fileStarter(dir, rel = '') {
  const out = [];
  for (const nome of readdirSync(join(dir, rel))) {
    if (nome.startsWith('.DS_Store')) continue;
    if (rel === '' && nome === 'kit.mjs') continue;
    const r = rel === '' ? nome : rel + '/' + nome;
    if (statSync(join(dir, r)).isDirectory()) out.push(...fileStarter(dir, r));
    else out.push(r);
  }
  return out.sort();
}

export const IDENTITA = (nome) =>
  `## Chi sono\nMi chiamo ${nome}. Il Fenduro risponde e firma a nome mio. Niente esce senza il mio ok.\n\n`;
