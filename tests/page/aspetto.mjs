// Bench for the page's look: the staged page WITH its styles and fonts, a
// loopback server, headless Chromium and a scripted fake of the page API.
// Used by look.test.mjs and by the screenshot script shots.mjs.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { paginaCostruita, servi, installaFinta, avantiFino } from './banco.mjs';

export const RADICE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The eight faces the page expects, and where the npm packages keep them.
export const FACCE = {
  'Poppins-400': 'poppins/files/poppins-latin-400-normal.woff2',
  'Poppins-500': 'poppins/files/poppins-latin-500-normal.woff2',
  'Poppins-600': 'poppins/files/poppins-latin-600-normal.woff2',
  'Poppins-700': 'poppins/files/poppins-latin-700-normal.woff2',
  'Lato-400': 'lato/files/lato-latin-400-normal.woff2',
  'Lato-400i': 'lato/files/lato-latin-400-italic.woff2',
  'Lato-700': 'lato/files/lato-latin-700-normal.woff2',
  'Caveat-600': 'caveat/files/caveat-latin-600-normal.woff2',
};

// The built page, or src/ staged into a temporary directory; a staged copy
// gets the font files the build would copy in.
export function pagina() {
  const p = paginaCostruita();
  if (p.temporanea) {
    for (const [nome, rel] of Object.entries(FACCE)) {
      fs.copyFileSync(path.join(RADICE, 'node_modules/@fontsource', rel), path.join(p.dir, 'fonts', nome + '.woff2'));
    }
  }
  return p;
}

export async function apriBancoAspetto() {
  const p = pagina();
  const server = await servi(p.dir);
  const browser = await chromium.launch({
    executablePath: process.env.FQ_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const base = 'http://127.0.0.1:' + server.address().port + '/';
  return {
    dir: p.dir,
    base,
    // `opzioni` go to the browser context (reducedMotion, for one).
    async apri(scenario, opzioni = {}) {
      const contesto = await browser.newContext({ viewport: { width: 1000, height: 680 }, ...opzioni });
      const page = await contesto.newPage();
      const errori = [];
      const risposte = [];
      page.on('pageerror', (e) => errori.push(String(e)));
      page.on('response', (r) => risposte.push({ url: r.url(), stato: r.status() }));
      await page.route((url) => !url.href.startsWith(base), (r) => r.abort());
      await page.addInitScript(installaFinta, scenario);
      await page.goto(base + 'index.html');
      return { page, errori, risposte, chiudi: () => contesto.close() };
    },
    async chiudi() {
      await browser.close();
      await new Promise((ok) => server.close(ok));
      if (p.temporanea) fs.rmSync(p.dir, { recursive: true, force: true });
    },
  };
}

// Environment reports and run answers for the scenes.
export const AMB = Object.freeze({
  secco: false, macos: '14.5', home: '/Users/prova', cartella_proposta: '/Users/prova/Fenduro',
  node: 'v22.11.0', node_ok: true, node_origine: 'sistema', claude: '2.0.14 (Claude Code)', login: true,
  versione_app: '0.1.1', passo_iniziale: null, auto: null,
});
export const amb = (campi = {}) => ({ ok: { ...AMB, ...campi } });

export const RUN = {
  prepara_cartella: { ok: ['Creo /Users/prova/Fenduro', 'Copio 14 file del kit di partenza', 'Scrivo CLAUDE.md per Anna Rossi', 'Scrivo .kit/installer.json'] },
  motore_kit: { ok: 'kit.fenduro.example (client ufficiale)' },
  questo_mac: { ok: 'Questo Mac: Apple M2 (arm64, Rosetta), Node v22.11.0 incorporato' },
  esegui_kit: { ok: { codice: 0, testo: 'Kit: cartella in ordine.\nModuli: 6 su 6.\n' } },
};

// True when no animation that ends by itself is still playing in `radice`
// (the document, or an element with what it holds): entries, pops and
// transitions are over, while the endless motion (orbit, spinners) goes on.
function ferme(radice) {
  return radice.getAnimations(radice === document ? undefined : { subtree: true })
    .every((a) => a.playState !== 'running' || a.effect.getComputedTiming().iterations === Infinity);
}

// Waits until screen n is shown and its entry has played out (on screen 3,
// until the name field has the focus the screen gives it after 80 ms).
export async function aspettaPasso(page, n) {
  await page.waitForFunction(([n, ferme]) => {
    const s = document.querySelector('.schermata.attiva');
    return s && Number(s.dataset.passo) === n && !document.getElementById('pannello').classList.contains('esce')
      && (n !== 3 || document.activeElement.id === 'nome')
      && new Function('return ' + ferme)()(s);
  }, [n, ferme.toString()], { timeout: 10000 });
}

// Waits until nothing moves but the endless motion: on the whole page, or
// on the element `selettore` names and what it holds.
export async function aspettaQuiete(page, selettore = null) {
  await page.waitForFunction(([ferme, sel]) => new Function('return ' + ferme)()(sel ? document.querySelector(sel) : document),
    [ferme.toString(), selettore], { timeout: 10000 });
}

export async function aspettaChip(page, testi) {
  await page.waitForFunction((t) => t.includes(document.getElementById('stato-chip-testo').textContent), testi, { timeout: 5000 });
}

// From the first screen to the fourth, the name typed on the third. On the
// way, a press needs only the swap to be over (one during it is ignored),
// not the entry to have played out.
export async function aVerso4(page) {
  await aspettaChip(page, ['Motore pronto']);
  await avantiFino(page, 3);
  await page.fill('#nome', 'Anna Rossi');
  await page.click('#btn-avanti');
  await aspettaPasso(page, 4);
}

const MANCA_CLAUDE = amb({ secco: true, claude: null, login: null, node: 'v22.11.0', node_origine: 'incorporato' });
const RICORDO = { ok: { cartella: '/Users/prova/Fenduro QUARN', nome: 'Anna Rossi', versione_installer: '0.1.1', stato_cartella: 'pronta' } };
const KIT_ASSENTE = { err: 'Non trovo il client del Kit in /Users/prova/Fenduro/kit.mjs' };

// Every screen and state of the wizard: a name, a scenario for the fake page
// API and the steps that reach the state, which end when the state has
// settled (4-fatto excepted, caught mid-ripple).
export const SCENE = [
  ['1-controllo', { ambiente: [amb(), { sospeso: true }] }, async (page) => {
    await page.waitForFunction(() => document.querySelector('#riga-node .spia').classList.contains('attesa'));
    await aspettaQuiete(page);
  }],
  ['1-pronto', { ambiente: amb() }, async (page) => {
    await aspettaChip(page, ['Motore pronto']);
    await aspettaQuiete(page);
  }],
  ['1-manca-claude', { ambiente: MANCA_CLAUDE }, async (page) => {
    await aspettaChip(page, ['Motore da completare']);
    await aspettaQuiete(page);
  }],
  ['2-telefono', { ambiente: amb() }, async (page) => {
    await aspettaChip(page, ['Motore pronto']);
    await avantiFino(page, 2);
    await aspettaQuiete(page);
  }],
  ['3-casa', { ambiente: amb() }, async (page) => {
    await aspettaChip(page, ['Motore pronto']);
    await avantiFino(page, 3);
    await aspettaQuiete(page);
  }],
  ['3-casa-errore', { ambiente: amb() }, async (page) => {
    await aspettaChip(page, ['Motore pronto']);
    await avantiFino(page, 3);
    await page.click('#btn-avanti');
    await page.waitForFunction(() => document.getElementById('nome').classList.contains('errore'));
    await aspettaQuiete(page);
  }],
  ['4-in-corso', { ambiente: amb(), ...RUN, prepara_cartella: { sospeso: true } }, async (page) => {
    await aVerso4(page);
    await aspettaChip(page, ['Installazione in corso']);
    await aspettaQuiete(page);
  }],
  // The ripple caught on its way out.
  ['4-fatto', { ambiente: amb(), ...RUN }, async (page) => {
    await aVerso4(page);
    await aspettaChip(page, ['Fenduro pronto']);
    await page.waitForFunction(() => document.getAnimations().some((a) => a.animationName === 'onda' && a.currentTime >= 450));
  }],
  ['4-fatto-fermo', { ambiente: amb(), ...RUN }, async (page) => {
    await aVerso4(page);
    await aspettaChip(page, ['Fenduro pronto']);
    await aspettaQuiete(page);
  }],
  ['4-errore', { ambiente: amb(), ...RUN, esegui_kit: KIT_ASSENTE }, async (page) => {
    await aVerso4(page);
    await aspettaChip(page, ['Serve una mano']);
    await aspettaQuiete(page);
  }],
  ['0-bentornato', { ambiente: amb(), leggi_ricordo: RICORDO }, async (page) => {
    await aspettaPasso(page, 0);
    await aspettaQuiete(page);
  }],
  ['0-bentornato-manca-claude', { ambiente: MANCA_CLAUDE, leggi_ricordo: RICORDO }, async (page) => {
    await aspettaPasso(page, 0);
    await page.click('#btn-bentornato-cartella');
    await aspettaChip(page, ['Motore da completare']);
    await page.waitForFunction(() => document.getElementById('bentornato-esito').textContent !== '');
    await aspettaQuiete(page);
  }],
  ['1-accesso-fallito', { ambiente: amb({ login: false }), login_claude: { err: 'Terminal non risponde' } }, async (page) => {
    await aspettaChip(page, ['Motore da completare']);
    await page.click('#btn-login-claude');
    await page.waitForFunction(() => !document.getElementById('link-motore').hidden);
    await aspettaQuiete(page);
  }],
  ['4-errore-fondo', { ambiente: amb(), ...RUN, esegui_kit: KIT_ASSENTE }, async (page) => {
    await aVerso4(page);
    await aspettaChip(page, ['Serve una mano']);
    await aspettaQuiete(page);
    await page.evaluate(() => { const s = document.querySelector('.schermata.attiva'); s.scrollTop = s.scrollHeight; });
  }],
  ['3-casa-rifiutata', { ambiente: amb(), controlla_cartella: { err: 'Scegli una cartella normale, per esempio dentro Documenti.' } }, async (page) => {
    await aspettaChip(page, ['Motore pronto']);
    await avantiFino(page, 3);
    await page.waitForFunction(() => !document.getElementById('cartella-verifica').hidden);
    await aspettaQuiete(page);
  }],
  ['3-casa-propria', { ambiente: amb(), scegli_cartella: { ok: '/Users/prova/Documenti' },
    controlla_cartella: { secondo: 'cartella', casi: { '/Users/prova/Documenti': { ok: { stato: 'altro' } } }, altrimenti: { ok: { stato: 'nuova' } } } }, async (page) => {
    await aspettaChip(page, ['Motore pronto']);
    await avantiFino(page, 3);
    await page.click('#btn-scegli');
    await page.waitForFunction(() => document.getElementById('cartella-verifica').textContent.startsWith('Dentro'));
    await aspettaQuiete(page);
  }],
  ['4-senza-motore', { ambiente: MANCA_CLAUDE, ...RUN, esegui_kit: { ok: { codice: 1, testo: 'Da sistemare: CLAUDE.md non trovato.' } },
    apri_cartella: { err: 'Il Finder non ha aperto la cartella: controlla che esista ancora e riprova. (open: exit 1)' } }, async (page) => {
    await aspettaChip(page, ['Motore da completare']);
    await avantiFino(page, 3);
    await page.fill('#nome', 'Anna Rossi');
    await page.click('#btn-avanti');
    await aspettaPasso(page, 4);
    await page.waitForFunction(() => !document.getElementById('azioni-fine').hidden);
    await page.click('#btn-apri-cartella');
    await page.waitForFunction(() => !document.getElementById('fine-esito').hidden);
    await aspettaQuiete(page);
  }],
  ['0-bentornato-mancante', { ambiente: amb(), leggi_ricordo: { ok: { ...RICORDO.ok, stato_cartella: 'mancante' } } }, async (page) => {
    await aspettaPasso(page, 0);
    await aspettaQuiete(page);
  }],
  ['0-bentornato-rifiutata', { ambiente: amb(), leggi_ricordo: { ok: { ...RICORDO.ok, stato_cartella: 'rifiutata' } },
    controlla_cartella: { err: 'Non posso installare in /Library.' } }, async (page) => {
    await aspettaPasso(page, 0);
    await page.waitForFunction(() => !document.getElementById('bentornato-motivo').hidden);
    await aspettaQuiete(page);
  }],
];

// A minimal PNG reader (8-bit RGB/RGBA, not interlaced: what Chromium writes).
export function leggiPng(buf) {
  let pos = 8;
  let w = 0; let h = 0; let canali = 0;
  const dati = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const tipo = buf.toString('ascii', pos + 4, pos + 8);
    const corpo = buf.subarray(pos + 8, pos + 8 + len);
    if (tipo === 'IHDR') {
      w = corpo.readUInt32BE(0); h = corpo.readUInt32BE(4);
      if (corpo[8] !== 8 || corpo[12] !== 0) throw new Error('PNG non gestito');
      canali = { 2: 3, 6: 4 }[corpo[9]];
      if (!canali) throw new Error('PNG non gestito');
    } else if (tipo === 'IDAT') dati.push(corpo);
    pos += 12 + len;
  }
  const grezzo = zlib.inflateSync(Buffer.concat(dati));
  const riga = w * canali;
  const px = Buffer.alloc(h * riga);
  for (let y = 0; y < h; y++) {
    const f = grezzo[y * (riga + 1)];
    for (let x = 0; x < riga; x++) {
      const v = grezzo[y * (riga + 1) + 1 + x];
      const a = x >= canali ? px[y * riga + x - canali] : 0;
      const b = y > 0 ? px[(y - 1) * riga + x] : 0;
      const c = x >= canali && y > 0 ? px[(y - 1) * riga + x - canali] : 0;
      let p;
      if (f === 0) p = 0;
      else if (f === 1) p = a;
      else if (f === 2) p = b;
      else if (f === 3) p = (a + b) >> 1;
      else {
        const q = a + b - c; const pa = Math.abs(q - a); const pb = Math.abs(q - b); const pc = Math.abs(q - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      px[y * riga + x] = (v + p) & 255;
    }
  }
  return { w, h, pixel: (x, y) => [...px.subarray(y * riga + x * canali, y * riga + x * canali + 3)] };
}
