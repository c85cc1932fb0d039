// Calls that arrive while a long one is pending, in the real window. The
// long call is a kit client run whose Node (a fake, in dry-run mode) takes
// longer than the ten idle seconds after which WebKit replaces the
// JavaScript context it reads script replies in: the answers that come
// after it must still reach the page whole, and the window must live on.
// Some calls are answered at once (refused by the bridge), so answers
// arrive out of the order of the calls.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Finestra, aspetta, pausa, scriptEseguibile } from './finestra.mjs';

// Longer than WebKit's idle time for its reply context (10 s).
const ATTESA_S = 12;
const GIRI = 2;

test('le risposte dopo una chiamata lunga arrivano intere e la finestra resta viva', async (t) => {
  const f = new Finestra({ env: { QRN_INSTALLER_DRY_RUN: '1', QRN_NASCONDI: 'claude,node' } });
  t.after(() => f.chiudi());
  const node = scriptEseguibile(join(f.lavoro, 'node'), `case "$1" in
  --version) echo v22.12.0 ;;
  -p) echo x64 ;;
  *) sleep ${ATTESA_S}; printf 'fatto' ;;
esac
`);
  f.env.QRN_NODE_INCORPORATO = node;
  const cartella = join(f.home, 'Fenduro');
  mkdirSync(cartella);
  const wd = await f.avvia();

  for (let giro = 1; giro <= GIRI; giro++) {
    await wd.executeScript(`
      const api = window.__QUARN__;
      const grezzo = window.webkit.messageHandlers.quarn;
      const arrivi = window.__arrivi = [];
      const annota = (p, nome) => p.then((v) => arrivi.push([nome, 'ok', v]), (e) => arrivi.push([nome, 'err', String(e)]));
      // As the page does after an install: once the long answer is in, it
      // checks the Mac again at once.
      annota(api.comando('esegui_kit', { cartella: arguments[0], argomenti: ['stato'] }), 'kit').then(() => {
        for (let i = 1; i <= 5; i++) annota(api.comando('ambiente'), 'ambiente ' + i);
      });
      annota(api.comando('ambiente'), 'ambiente 0');
      // Answered at once by the bridge, while the two above wait.
      annota(grezzo.postMessage('non è json'), 'grezzo');
      annota(grezzo.postMessage(JSON.stringify({ finestra: 'boh' })), 'finestra');
      return true;`, cartella);
    // The page stays quiet while the kit client runs.
    await pausa(ATTESA_S * 1000 + 1500);
    assert.equal(f.statoUscita, null, `giro ${giro}: l'installer è finito con ${f.statoUscita}`);
    const arrivi = await aspetta(wd, 'window.__arrivi.length === 9 && window.__arrivi', { timeoutMs: 15000, cosa: `le nove risposte del giro ${giro}` });
    assert.equal(f.statoUscita, null, `giro ${giro}: l'installer è finito con ${f.statoUscita}`);
    const dove = (nome) => arrivi.findIndex(([n]) => n === nome);
    const risposta = (nome) => {
      const [, esito, valore] = arrivi[dove(nome)];
      assert.equal(esito, 'ok', `giro ${giro}, ${nome}: ${valore}`);
      return valore;
    };
    assert.ok(dove('grezzo') < dove('kit') && dove('finestra') < dove('kit'), `giro ${giro}: ${JSON.stringify(arrivi)}`);
    assert.deepEqual(JSON.parse(risposta('grezzo')), { err: 'Messaggio non valido per il ponte dei comandi.' });
    assert.deepEqual(JSON.parse(risposta('finestra')), { err: 'Operazione della finestra sconosciuta.' });
    assert.deepEqual(risposta('kit'), { codice: 0, testo: 'fatto' });
    for (let i = 0; i <= 5; i++) assert.equal(risposta('ambiente ' + i).node, 'v22.12.0');
  }
  // Still answering.
  assert.match(await wd.executeAsyncScript('window.__QUARN__.comando("codice_telegram").then(arguments[0], arguments[0]);'), /^[0-9A-Z]{6}$/);
  assert.equal(f.statoUscita, null);
});
