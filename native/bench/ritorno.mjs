// Coming back against a first launch, in the same run, under the display in
// DISPLAY:
//
//   node ritorno.mjs BUILD_DIR FAKE_TOOL [ROUNDS]
//
// First launch (no setup record): from the start of the installer to screen
// 1 showing its verdicts (the chip says "Motore pronto"). Second launch (a
// record naming a prepared folder): from the start to the welcome back
// showing its actions. Both are the test build (the shipped program with
// automation allowed) started by WebKitWebDriver, whose own start is outside
// the time. The page itself watches for the arrival, once a frame, and
// gives its wall-clock time back, so no polling round trip is counted; an
// arrival that happened before the watch began counts as late as the watch
// (an upper bound, the same way for both launches). Also printed: the
// page's own share, from its navigation start to the arrival, which leaves
// out the start of the process and of WebKit. HOME is a throw-away folder
// whose .local/bin holds FAKE_TOOL as node and claude (instant answers),
// signed in.
//
// The launches alternate (first, second; then second, first), one warm-up
// turn each. Prints one line per turn and the medians as "RESULT name value"
// (seconds), then RESULT ritorno_ratio: the second launch over the first,
// and RESULT ritorno_pagina_ratio: the same for the page's share.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, symlinkSync, openSync, closeSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import { waitForServer } from 'selenium-webdriver/http/util.js';

const [build, fake, giri = '5'] = process.argv.slice(2);
if (!build || !fake || !process.env.DISPLAY) {
  console.error('uso: DISPLAY=... node ritorno.mjs BUILD_DIR FAKE_TOOL [ROUNDS]');
  process.exit(2);
}
const programma = resolve(build, 'fenduro-quarn-automation');
const pausa = (ms) => new Promise((r) => setTimeout(r, ms));

const lavoro = mkdtempSync(join(tmpdir(), 'fq-ritorno-'));
const home = join(lavoro, 'h');
mkdirSync(join(home, '.local/bin'), { recursive: true });
for (const nome of ['node', 'claude']) symlinkSync(resolve(fake), join(home, '.local/bin', nome));
mkdirSync(join(home, '.claude'));
writeFileSync(join(home, '.claude/.credentials.json'), '{}');
const cartella = join(home, 'Fenduro QUARN');
mkdirSync(join(cartella, '.kit'), { recursive: true });
writeFileSync(join(cartella, '.kit/installer.json'), '{}');
const dirRicordo = join(home, '.config/Fenduro QUARN');

function ricordo(presente) {
  rmSync(dirRicordo, { recursive: true, force: true });
  if (!presente) return;
  mkdirSync(dirRicordo, { recursive: true, mode: 0o700 });
  writeFileSync(join(dirRicordo, 'ricordo.json'),
    JSON.stringify({ cartella, nome: 'Anna Rossi', versione_installer: '0' }), { mode: 0o600 });
}

function portaLibera() {
  return new Promise((ok, ko) => {
    const srv = createServer();
    srv.once('error', ko);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => ok(port));
    });
  });
}

const ARRIVI = {
  primo: "['Motore pronto', 'Motore da completare'].includes(document.getElementById('stato-chip-testo').textContent)",
  secondo: "(() => { const s = document.querySelector('.schermata.attiva'); const b = document.getElementById('btn-bentornato-apri');"
    + " return s && s.id === 'bentornato' && b && b.offsetParent !== null; })()",
};

// One launch: seconds from the session request (which starts the program)
// to the arrival, and seconds from the page's navigation start to it.
async function lancio(tipo) {
  ricordo(tipo === 'secondo');
  const porta = await portaLibera();
  const env = {
    DISPLAY: process.env.DISPLAY, HOME: home, PATH: '/usr/bin:/bin', LANG: 'C.UTF-8',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1',
  };
  const log = openSync(join(lavoro, 'driver.log'), 'a');
  const driver = spawn('WebKitWebDriver', [`--port=${porta}`], { env, stdio: ['ignore', log, log] });
  closeSync(log);
  const indirizzo = `http://127.0.0.1:${porta}`;
  let wd = null;
  try {
    await waitForServer(indirizzo, 10000);
    const t0 = performance.timeOrigin + performance.now();
    wd = WebDriver.createSession(new Executor(new HttpClient(indirizzo)),
      new Capabilities({ 'webkitgtk:browserOptions': { binary: programma, args: [] } }));
    await wd.getSession();
    await wd.manage().setTimeouts({ script: 60000 });
    const [arrivo, pagina] = await wd.executeAsyncScript(`
      const fine = arguments[arguments.length - 1];
      const guarda = () => {
        if (${ARRIVI[tipo]}) fine([performance.timeOrigin + performance.now(), performance.now()]);
        else requestAnimationFrame(guarda);
      };
      guarda();`);
    return { totale: (arrivo - t0) / 1000, pagina: pagina / 1000 };
  } finally {
    try { await wd?.quit(); } catch { /* gone with the window */ }
    driver.kill('SIGTERM');
    await new Promise((r) => (driver.exitCode !== null ? r() : driver.once('exit', r)));
    await pausa(300);
  }
}

const mediana = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const tempi = { primo: [], secondo: [] };
const pagine = { primo: [], secondo: [] };
try {
  for (let giro = -1; giro < Number(giri); giro += 1) {
    const ordine = giro % 2 === 0 ? ['secondo', 'primo'] : ['primo', 'secondo'];
    for (const tipo of ordine) {
      const t = await lancio(tipo);
      console.log(`${tipo.padEnd(7)} ${giro < 0 ? 'warm-up' : '       '} ${t.totale.toFixed(3)} s  (page ${t.pagina.toFixed(3)} s)`);
      if (giro >= 0) {
        tempi[tipo].push(t.totale);
        pagine[tipo].push(t.pagina);
      }
    }
  }
  const primo = mediana(tempi.primo);
  const secondo = mediana(tempi.secondo);
  console.log(`RESULT ritorno_primo_s ${primo.toFixed(6)}`);
  console.log(`RESULT ritorno_secondo_s ${secondo.toFixed(6)}`);
  console.log(`RESULT ritorno_ratio ${(secondo / primo).toFixed(4)}`);
  const [pPrimo, pSecondo] = [mediana(pagine.primo), mediana(pagine.secondo)];
  console.log(`RESULT ritorno_pagina_primo_s ${pPrimo.toFixed(6)}`);
  console.log(`RESULT ritorno_pagina_secondo_s ${pSecondo.toFixed(6)}`);
  console.log(`RESULT ritorno_pagina_ratio ${(pSecondo / pPrimo).toFixed(4)}`);
} finally {
  rmSync(lavoro, { recursive: true, force: true });
}
