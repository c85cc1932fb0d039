// The folder chooser of the real window: it opens within the screen and on
// the home folder, so that pressing "Scegli" at once answers the home
// folder (on the "Recent" list, empty for a new user, it would answer
// nothing).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { Finestra, aspetta, finestreX, schermoX, pausa } from './finestra.mjs';

test('la scelta della cartella si apre sulla home, dentro lo schermo', async (t) => {
  const f = new Finestra({ env: { QRN_INSTALLER_DRY_RUN: '1', QRN_NASCONDI: 'claude,node' } });
  t.after(() => f.chiudi());
  const wd = await f.avvia();
  await wd.executeScript(`window.__scelta = undefined;
    window.__QUARN__.comando('scegli_cartella').then((r) => { window.__scelta = r; }, (e) => { window.__scelta = 'ERRORE ' + e; });`);

  let scelta = [];
  for (let i = 0; i < 100 && scelta.length === 0; i++) {
    scelta = finestreX('Dove vive il tuo Fenduro');
    if (scelta.length === 0) await pausa(100);
  }
  assert.equal(scelta.length, 1, 'una finestra di scelta "Dove vive il tuo Fenduro"');
  const [d] = scelta;
  const schermo = schermoX();
  assert.ok(d.x >= 0 && d.y >= 0 && d.x + d.larghezza <= schermo.larghezza && d.y + d.altezza <= schermo.altezza,
    `dentro lo schermo ${schermo.larghezza}x${schermo.altezza}: ${JSON.stringify(d)}`);

  // "Scegli" (Alt+S) with nothing selected answers the folder shown.
  execFileSync('xdotool', ['windowfocus', '--sync', d.id, 'key', 'alt+s'], { stdio: 'ignore' });
  const risposta = await aspetta(wd, 'window.__scelta !== undefined && window.__scelta', { cosa: 'la risposta di scegli_cartella' });
  assert.equal(risposta, f.home);
});
