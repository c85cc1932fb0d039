// The install's minute, live in the real window. In dry-run mode with
// QRN_PROVA_INSTALLA=1 the install runs for real: /usr/bin/curl fetches the
// install script and /bin/bash runs it. curl reads ~/.curlrc, so the
// throw-away HOME sends the script's host to a local HTTPS server whose
// certificate that .curlrc names; nothing leaves the machine and the
// certificate is still checked. The server hands out small fake installs.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { readFileSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { Finestra, NODE22, aspetta } from './finestra.mjs';
import { impostazione, VERSIONE_CLAUDE } from './aiuti.mjs';

// A fake install that says nothing for three seconds and fails (a shell
// script, as the real one is: anything else is never run).
const MUTA = '#!/bin/sh\nsleep 3\nexit 1\n';
// One that prints a line every 200 ms for 5 s, then puts a claude in place.
const LOQUACE = `#!/bin/sh
for i in $(seq 1 25); do echo "passo $i di 25"; sleep 0.2; done
mkdir -p "$HOME/.local/bin"
printf '#!/bin/sh\\necho "${VERSIONE_CLAUDE}"\\n' > "$HOME/.local/bin/claude"
chmod +x "$HOME/.local/bin/claude"
`;

// The HTTPS server for the script's host, and the .curlrc that leads curl to it.
async function sitoFinto(dir, home) {
  const url = new URL(impostazione('FQ_INSTALL_SCRIPT_URL'));
  const chiave = join(dir, 'chiave.pem');
  const certificato = join(dir, 'certificato.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', chiave, '-out', certificato,
    '-days', '1', '-subj', '/CN=' + url.hostname, '-addext', 'subjectAltName=DNS:' + url.hostname], { stdio: 'ignore' });
  const sito = { script: MUTA, richieste: [] };
  const server = https.createServer({ key: readFileSync(chiave), cert: readFileSync(certificato) }, (req, res) => {
    sito.richieste.push(req.url);
    res.end(req.url === url.pathname ? sito.script : '');
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  writeFileSync(join(home, '.curlrc'),
    `connect-to = "${url.hostname}:${url.port || 443}:127.0.0.1:${server.address().port}"\ncacert = "${certificato}"\n`);
  // The fixture itself: curl, as the install runs it, gets the fake script
  // (run aside, as this process is the server that answers it).
  const { stdout } = await promisify(execFile)('/usr/bin/curl', ['-fsSL', url.href], { env: { HOME: home, PATH: '/usr/bin:/bin', LANG: 'C.UTF-8' } });
  assert.equal(stdout, MUTA, 'curl non passa dal sito finto');
  sito.richieste.length = 0;
  sito.chiudi = () => new Promise((ok) => server.close(ok));
  return sito;
}

test('installazione dal vivo: le righe e i secondi si vedono nella finestra', async (t) => {
  const f = new Finestra({
    env: { QRN_INSTALLER_DRY_RUN: '1', QRN_PROVA_INSTALLA: '1', QRN_NASCONDI: 'claude,node', QRN_NODE_INCORPORATO: NODE22 },
  });
  t.after(() => f.chiudi());
  const sito = await sitoFinto(f.lavoro, f.home);
  t.after(() => sito.chiudi());
  const wd = await f.avvia();
  if (!(await wd.executeScript("return typeof window.__QUARN__.progresso === 'function';"))) {
    t.skip('questo installer non ha ancora il canale di avanzamento (window.__QUARN__.progresso)');
    return;
  }
  await aspetta(wd, "document.getElementById('stato-chip-testo').textContent === 'Motore da completare' && !document.getElementById('btn-installa-claude').disabled", { cosa: 'il controllo del motore' });

  // Every text the row's detail and its seconds showed, as the page drew them.
  const osserva = () => wd.executeScript(`
    const riga = document.getElementById('riga-claude');
    const visti = window.__visti = { righe: [], secondi: [] };
    for (const [sel, dove] of [['.dettaglio', visti.righe], ['.tempo', visti.secondi]]) {
      const el = riga.querySelector(sel);
      new MutationObserver(() => dove.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
    }
    return true;`);
  // The install is over once the check after it has given its verdict.
  const fineInstallazione = () => aspetta(wd, "['Motore pronto', 'Motore da completare'].includes(document.getElementById('stato-chip-testo').textContent) && !document.querySelector('#riga-claude .spia').classList.contains('attesa')", { timeoutMs: 60000, cosa: 'la fine della installazione' });

  // Silent and failing: only the seconds move.
  await osserva();
  await wd.findElement(By.css('#btn-installa-claude')).click();
  await fineInstallazione();
  let visti = await wd.executeScript('return window.__visti;');
  assert.deepEqual(sito.richieste, [new URL(impostazione('FQ_INSTALL_SCRIPT_URL')).pathname]);
  // The row shows only the page's own texts: the install's, the check's.
  assert.deepEqual([...new Set(visti.righe)], [
    'installazione in corso, circa un minuto...', 'controllo...', 'non installato: ci pensiamo noi, premi "Installa Claude Code"',
  ]);
  const secondi = new Set(visti.secondi.filter((s) => /^\d+ s$/.test(s)));
  assert.ok(secondi.size >= 3, 'i secondi: ' + [...secondi].join(', '));
  assert.match(await wd.executeScript("return document.getElementById('claude-esito').textContent;"), /^Non riuscita: /);

  // Talkative: each line shows as it comes.
  sito.script = LOQUACE;
  await osserva();
  await wd.findElement(By.css('#btn-installa-claude')).click();
  await fineInstallazione();
  visti = await wd.executeScript('return window.__visti;');
  const righe = new Set(visti.righe.filter((r) => /^passo \d+ di 25$/.test(r)));
  t.diagnostic(`${righe.size} righe diverse mostrate su 25`);
  assert.ok(righe.size >= 20, `solo ${righe.size} righe diverse: ${[...righe].join(' | ')}`);
  // A successful install hands over to the check that follows it, which
  // writes the result line from what it finds: no failure is shown.
  assert.doesNotMatch(await wd.executeScript("return document.getElementById('claude-esito').textContent;"), /^Non riuscita/);
  assert.equal(await wd.executeScript("return document.querySelector('#riga-claude .dettaglio').textContent;"), VERSIONE_CLAUDE);
});
