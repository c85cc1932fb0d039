// Test bench for the wizard page: the built page (or a staged copy of src/),
// a loopback HTTP server, headless Chromium and a scripted fake of the page API.
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const RADICE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// Values used when the page is staged here from src/ (the build's defaults).
const PREDEFINITE = {
  FQ_SITE_HOST: 'fenduro.example',
  FQ_THANKS_URL: 'https://fenduro.example/grazie',
  FQ_SUPPORT_EMAIL: 'aiuto@fenduro.example',
};

function conEtichetta(valori) {
  return { ...valori, FQ_THANKS_LABEL: valori.FQ_THANKS_URL.replace(/^[a-zA-Z]+:\/\//, '') };
}

function leggiCache(dirBuild) {
  const valori = { ...PREDEFINITE };
  const cache = path.join(dirBuild, 'CMakeCache.txt');
  if (fs.existsSync(cache)) {
    for (const riga of fs.readFileSync(cache, 'utf8').split('\n')) {
      const m = /^(FQ_SITE_HOST|FQ_THANKS_URL|FQ_SUPPORT_EMAIL):[A-Z]+=(.*)$/.exec(riga);
      if (m) valori[m[1]] = m[2];
    }
  }
  return conEtichetta(valori);
}

function copiaSostituendo(da, a, valori) {
  fs.mkdirSync(a, { recursive: true });
  for (const voce of fs.readdirSync(da, { withFileTypes: true })) {
    const sorgente = path.join(da, voce.name);
    const destinazione = path.join(a, voce.name);
    if (voce.isDirectory()) {
      copiaSostituendo(sorgente, destinazione, valori);
    } else if (/\.(html|js|css)$/.test(voce.name)) {
      let testo = fs.readFileSync(sorgente, 'utf8');
      for (const [chiave, valore] of Object.entries(valori)) testo = testo.split('@' + chiave + '@').join(valore);
      fs.writeFileSync(destinazione, testo);
    } else {
      fs.copyFileSync(sorgente, destinazione);
    }
  }
}

// The page as built (<build>/page, build/ unless FQ_BUILD_DIR says otherwise);
// FQ_PAGE_STAGE=1, or no built page, stages src/ into a temporary directory.
export function paginaCostruita() {
  const dirBuild = path.resolve(RADICE, process.env.FQ_BUILD_DIR || 'build');
  const costruita = path.join(dirBuild, 'page');
  if (process.env.FQ_PAGE_STAGE !== '1' && fs.existsSync(path.join(costruita, 'index.html'))) {
    return { dir: costruita, impostazioni: leggiCache(dirBuild), temporanea: false };
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fq-page-'));
  const impostazioni = conEtichetta(PREDEFINITE);
  copiaSostituendo(path.join(RADICE, 'src'), dir, impostazioni);
  return { dir, impostazioni, temporanea: true };
}

const TIPI = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
};

// Serves a staged page folder on a loopback port.
export function servi(dir) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let rel = decodeURIComponent(url.pathname);
    if (rel === '/' || rel === '') rel = '/index.html';
    const file = path.join(dir, path.normalize(rel));
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TIPI[path.extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// The fake page API, installed before any page script runs. `scenario` maps a
// command name to its answer or to a list of answers taken in turn (the last
// one repeats). An answer is {ok: value} or {err: 'message'}, optionally with
// `ritardo` (ms) or `sospeso: true` (held until __prova.rilascia(name)).
// A command with no answer rejects, so an unexpected call shows in the test;
// only the setup record and the folder check have a default: none to read (a
// first launch), a write that succeeds, and a folder with nothing there yet.
// Progress events go to the page's subscribers through __prova.emetti(lines);
// `senzaProgresso: true` in the scenario gives a host without that channel.
export function installaFinta(scenario) {
  const chiamate = [];
  const contatori = {};
  const sospese = [];
  const ascoltatori = new Set();
  // Answers given whose handling in the page may not have run yet: the count
  // drops a task after the answer, once the page's reactions to it (which
  // run as microtasks) are done.
  let inVolo = 0;
  const rispondi = (fine) => {
    inVolo += 1;
    fine();
    setTimeout(() => { inVolo -= 1; }, 0);
  };
  window.__prova = {
    chiamate,
    sospese: () => sospese.map((s) => s.nome),
    rilascia(nome) {
      const i = sospese.findIndex((s) => s.nome === nome);
      if (i < 0) return false;
      rispondi(sospese.splice(i, 1)[0].fine);
      return true;
    },
    calma: () => inVolo === 0,
    ascoltatori: () => ascoltatori.size,
    emetti(righe, comando = 'installa_claude') {
      for (const riga of [].concat(righe)) for (const f of [...ascoltatori]) f({ comando, riga });
    },
  };
  const predefinite = {
    leggi_ricordo: { ok: null }, salva_ricordo: { ok: null }, controlla_cartella: { ok: { stato: 'nuova' } },
  };
  function risposta(nome, argomenti) {
    let voce = scenario[nome] ?? predefinite[nome];
    if (voce === undefined) return { err: 'comando non previsto: ' + nome };
    // {secondo: key, casi: {value: answer}, altrimenti: answer}: the answer
    // chosen by one argument's value (trimmed).
    if (voce && voce.secondo) {
      const valore = String(argomenti?.[voce.secondo] ?? '').trim();
      voce = Object.prototype.hasOwnProperty.call(voce.casi, valore) ? voce.casi[valore] : voce.altrimenti;
    }
    if (!Array.isArray(voce)) return voce;
    const i = contatori[nome] || 0;
    contatori[nome] = i + 1;
    return voce[Math.min(i, voce.length - 1)];
  }
  window.__QUARN__ = {
    comando(nome, argomenti) {
      chiamate.push(argomenti === undefined ? { nome } : { nome, argomenti: JSON.parse(JSON.stringify(argomenti)) });
      const r = risposta(nome, argomenti);
      return new Promise((ok, ko) => {
        const fine = () => ('err' in r ? ko(r.err) : ok(r.ok));
        if (r.sospeso) sospese.push({ nome, fine });
        else if (r.ritardo) {
          inVolo += 1;
          setTimeout(() => { inVolo -= 1; rispondi(fine); }, r.ritardo);
        } else rispondi(fine);
      });
    },
    finestra: {
      chiudi() {
        chiamate.push({ nome: 'chiudi' });
        return new Promise((ok, ko) => rispondi(() => (scenario.chiudi && 'err' in scenario.chiudi ? ko(scenario.chiudi.err) : ok())));
      },
    },
  };
  if (!scenario.senzaProgresso) {
    window.__QUARN__.progresso = (f) => {
      ascoltatori.add(f);
      return () => ascoltatori.delete(f);
    };
  }
}

// One browser and one server per test file.
export async function apriBanco() {
  const pagina = paginaCostruita();
  const server = await servi(pagina.dir);
  const browser = await chromium.launch({
    executablePath: process.env.FQ_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const base = 'http://127.0.0.1:' + server.address().port + '/';
  // One page for the whole file: each test loads the wizard afresh, and the
  // fake reads its scenario from the address's fragment, which the page ignores.
  const contesto = await browser.newContext({ viewport: { width: 1000, height: 680 } });
  const page = await contesto.newPage();
  let errori = [];
  page.on('pageerror', (e) => errori.push(String(e)));
  // Stylesheets and fonts are not loaded: the tests read classes, attributes
  // and texts, never the look. Nothing outside the page's own origin is reached.
  await page.route(/\.(css|woff2)(\?.*)?$/, (r) => r.abort());
  await page.route((url) => !url.href.startsWith(base), (r) => r.abort());
  await page.addInitScript({
    content: '(' + installaFinta + ')(JSON.parse(decodeURIComponent(location.hash.slice(1)) || "{}"));',
  });
  let caricamenti = 0;
  return {
    impostazioni: pagina.impostazioni,
    dir: pagina.dir,
    // The wizard loaded afresh with the given scenario.
    async apri(scenario) {
      errori = [];
      caricamenti += 1;
      await page.goto(base + 'index.html?n=' + caricamenti + '#' + encodeURIComponent(JSON.stringify(scenario)));
      return { page, errori: () => errori };
    },
    async chiudi() {
      await contesto.close().catch(() => {});
      await browser.close();
      await new Promise((ok) => server.close(ok));
      if (pagina.temporanea) fs.rmSync(pagina.dir, { recursive: true, force: true });
    },
  };
}

// The environment report of a Mac that has everything, outside dry-run mode.
export const AMB = Object.freeze({
  secco: false,
  macos: '14.5',
  home: '/Users/prova',
  cartella_proposta: '/Users/prova/Fenduro',
  node: 'v22.11.0',
  node_ok: true,
  node_origine: 'sistema',
  claude: '2.0.14 (Claude Code)',
  login: true,
  versione_app: '0.1.1',
  passo_iniziale: null,
  auto: null,
});

export const amb = (campi = {}) => ({ ok: { ...AMB, ...campi } });

// Everything the tests look at, read from classes, attributes and texts.
export function istantanea(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const riga = (id) => ({ spia: $(id).querySelector('.spia').className, dettaglio: $(id).querySelector('.dettaglio').textContent });
    const esito = (id) => ({ testo: $(id).textContent, classe: $(id).className });
    return {
      attive: [...document.querySelectorAll('.schermata.attiva')].map((s) => Number(s.dataset.passo)),
      esce: $('pannello').classList.contains('esce'),
      binario: [...document.querySelectorAll('#passi li[data-passo]')].map((li) => li.className),
      luce: $('binario-luce').style.width,
      nucleo: $('nucleo-testo').textContent,
      orbitaEti: $('orbita-eti').textContent,
      orbitaPronto: $('orbita').classList.contains('pronto'),
      offset: $('progresso').style.strokeDashoffset,
      contatore: $('contatore').textContent,
      indietro: $('btn-indietro').disabled,
      avanti: $('btn-avanti').disabled,
      avantiTesto: $('btn-avanti').textContent.trim(),
      chip: $('stato-chip').className,
      chipTesto: $('stato-chip-testo').textContent,
      secco: $('secco').hidden,
      versione: $('versione').textContent,
      node: riga('riga-node'),
      claude: riga('riga-claude'),
      login: riga('riga-login'),
      installaOff: $('btn-installa-claude').disabled,
      loginOff: $('btn-login-claude').disabled,
      claudeEsito: esito('claude-esito'),
      claudeConsiglio: $('claude-consiglio').hidden ? null : $('claude-consiglio').textContent,
      fineConsiglio: $('fine-consiglio').hidden ? null : $('fine-consiglio').textContent,
      fineEsito: $('fine-esito').hidden ? null : esito('fine-esito'),
      fineSegnala: $('fine-segnala').hidden ? null : $('fine-segnala').textContent,
      finePrimavolta: $('fine-primavolta').hidden ? null : $('fine-primavolta').textContent,
      // The visible end buttons, in order.
      bottoniFine: [...$('azioni-fine').children].filter((b) => !b.hidden).map((b) => b.textContent.trim()),
      tempo: $('riga-claude').querySelector('.tempo').hidden ? null : $('riga-claude').querySelector('.tempo').textContent,
      tgEsito: esito('tg-esito'),
      cartellaEsito: esito('cartella-esito'),
      cartellaVerifica: $('cartella-verifica').hidden ? null : esito('cartella-verifica'),
      cartellaClasse: $('cartella').className,
      cartella: $('cartella').value,
      nome: $('nome').value,
      nomeClasse: $('nome').className,
      fuoco: document.activeElement ? document.activeElement.id : '',
      fuocoTitolo: document.activeElement?.classList.contains('titolo') ? document.activeElement.closest('.schermata').dataset.passo : null,
      registro: $('registro').textContent,
      registroScroll: $('registro').scrollTop,
      compiti: [$('compito-cartella').className, $('compito-controllo').className],
      dettagli: document.querySelector('.dettagli').open,
      azioniFine: $('azioni-fine').hidden,
      linkFine: $('link-fine').hidden,
      occhiello: $('occhiello-fine').textContent,
      titolo: $('titolo-fine').innerHTML,
      sotto: $('sotto-fine').textContent,
      ritorno: $('fine-ritorno').hidden ? null : $('fine-ritorno').textContent,
      bentornato: {
        nome: $('bentornato-nome').textContent,
        cartella: $('bentornato-cartella').textContent,
        motore: $('bentornato-motore').hidden ? null : $('bentornato-motore').textContent,
        // The visible actions in order, the primary one marked with a star.
        azioni: [...$('azioni-bentornato').children].filter((b) => !b.hidden)
          .map((b) => (b.classList.contains('btn-primario') ? '*' : '') + b.textContent.trim()),
        esito: esito('bentornato-esito'),
      },
      linkMotore: $('link-motore').hidden,
    };
  });
}

// Asserts the listed fields of the page's snapshot.
export async function controlla(page, atteso, nota) {
  const tutto = await istantanea(page);
  const scelto = Object.fromEntries(Object.keys(atteso).map((k) => [k, tutto[k]]));
  assert.deepStrictEqual(scelto, atteso, nota);
}

export const chiamate = (page) => page.evaluate(() => window.__prova.chiamate);
export const nomiChiamate = async (page) => (await chiamate(page)).map((c) => c.nome);

// Waits until screen n (0: the welcome back) is shown, its swap has finished and its entry action
// has done what it does later (screen 3 gives the name field the focus after
// 80 ms, which also scrolls the page: a click aimed before it can miss).
export async function aspettaPasso(page, n) {
  await page.waitForFunction((n) => {
    const s = document.querySelector('.schermata.attiva');
    return s && Number(s.dataset.passo) === n && !document.getElementById('pannello').classList.contains('esce')
      && document.getElementById('contatore').textContent === (n === 0 ? 'Già installato' : 'Passo ' + n + ' di 4')
      && (n !== 3 || document.activeElement.id === 'nome');
  }, n, { timeout: 5000 });
}

// Presses "Avanti" screen by screen, from the one shown up to screen n,
// waiting for each to be shown.
export async function avantiFino(page, n) {
  let passo = await page.evaluate(() => Number(document.querySelector('.schermata.attiva').dataset.passo));
  while (passo < n) {
    await page.click('#btn-avanti');
    await aspettaPasso(page, ++passo);
  }
}

// Waits until the engine check has written its verdict into the chip.
export async function aspettaControllo(page) {
  await page.waitForFunction(() => {
    const t = document.getElementById('stato-chip-testo').textContent;
    return t === 'Motore pronto' || t === 'Motore da completare' || t === 'Controllo non riuscito';
  }, null, { timeout: 5000 });
}

// Waits until the installation run has ended (the next button is enabled again).
export async function aspettaFineRun(page) {
  await page.waitForFunction(() => {
    const t = document.getElementById('stato-chip-testo').textContent;
    const fine = t === 'Fenduro pronto' || t === 'Serve una mano'
      || (t === 'Motore da completare' && document.querySelector('.schermata.attiva').dataset.passo === '4');
    return fine && !document.getElementById('btn-avanti').disabled;
  }, null, { timeout: 5000 });
}

// Waits until every answer the fake has given has been handled by the page,
// and nothing is being answered: what a held command or a timer of the page
// does is left to its own condition.
export async function aspettaRisposte(page) {
  await page.waitForFunction(() => window.__prova.calma(), null, { timeout: 5000 });
}
