// Normal mode on this Linux machine, where osascript does not exist.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { Finestra, NODE22, aspetta, vivo } from './finestra.mjs';
import { claudeFinto, quadro, aspettaFineRun, aspettaComandi } from './aiuti.mjs';

const MANCA = 'No such file or directory (os error 2)';

test('modo normale: senza osascript, "Apri il Fenduro" dice perché e niente si rompe', async (t) => {
  // On Debian /usr/bin/open is xdg-open, which would really open the folder
  // or the browser: only "Apri il Fenduro" (osascript) is pressed here.
  if (existsSync('/usr/bin/osascript')) {
    t.skip('questa macchina ha /usr/bin/osascript');
    return;
  }
  const f = new Finestra({ env: {} });
  t.after(() => f.chiudi());
  // Claude Code installed and signed in, so that "Apri il Fenduro" gets past
  // its search for claude and fails on starting osascript.
  claudeFinto(f.home);
  mkdirSync(join(f.home, '.claude'), { recursive: true });
  writeFileSync(join(f.home, '.claude/.credentials.json'), '{}');
  // A new-enough Node in HOME/.local/bin (searched first), so the run does
  // not depend on the machine's own Node.
  symlinkSync(NODE22, join(f.home, '.local/bin/node'));

  const wd = await f.avvia();
  await aspetta(wd, "document.getElementById('stato-chip-testo').textContent === 'Motore pronto'", { cosa: 'il motore pronto' });
  let q = await quadro(wd);
  assert.deepEqual(q.spie, ['spia ok', 'spia ok', 'spia ok']);
  assert.equal(q.claudeEsito, 'Tutto pronto.');
  assert.ok(!q.secco, 'niente distintivo a secco');
  assert.equal(q.versione, 'v0.1.1');
  await f.foto('normale-01-motore');

  await wd.findElement(By.css('#btn-avanti')).click();
  await aspetta(wd, "document.querySelector('.schermata.attiva').dataset.passo === '2'");
  await wd.findElement(By.css('#btn-avanti')).click();
  await aspetta(wd, "document.querySelector('.schermata.attiva').dataset.passo === '3'");
  q = await quadro(wd);
  const cartella = f.home + '/Fenduro QUARN';
  assert.equal(q.cartella, cartella);
  await wd.findElement(By.css('#nome')).sendKeys('Marta');
  await wd.findElement(By.css('#btn-avanti')).click();

  q = await aspettaFineRun(wd);
  assert.equal(q.chip, 'Fenduro pronto', q.registro);
  assert.doesNotMatch(q.registro, /A SECCO/);
  assert.equal(JSON.parse(readFileSync(join(cartella, '.kit/installer.json'), 'utf8')).a_secco, false);

  // Pressed twice: each press answers on its own.
  for (let volta = 1; volta <= 2; volta++) {
    await wd.findElement(By.css('#btn-apri-claude')).click();
    await aspetta(wd, `document.getElementById('registro').textContent.split('Non riesco ad aprire: ').length === ${volta + 1}`, { cosa: 'la riga di Apri il Fenduro' });
  }
  await aspettaComandi(wd);
  q = await quadro(wd);
  // osascript cannot start, and the folder's launcher cannot be opened
  // with open either (Debian's open is not the Mac's): both are said.
  const [fine, ...premute] = q.registro.split('\n').slice(-3);
  assert.equal(fine, 'Tutto a posto: la cartella del Fenduro è pronta.');
  for (const riga of premute) {
    assert.ok(riga.startsWith('Non riesco ad aprire: Non riesco ad avviare osascript (' + MANCA + ').'), riga);
    assert.match(riga, /Non si è aperto nemmeno il file di avvio in Terminale/);
  }
  await wd.findElement(By.css('.dettagli > summary')).click();
  await f.foto('normale-04-non-apre');

  // Still the same window, still answering; the screen did not change.
  assert.ok(vivo(f.pidApp) && f.statoUscita === null, "l'installer è ancora vivo");
  q = await quadro(wd);
  assert.equal(q.chip, 'Fenduro pronto');
  assert.ok(!q.azioniNascoste);
  assert.ok(!existsSync(join(f.home, 'installer-stub.log')), 'fuori dal modo a secco non si scrive il giornale');

  try {
    await wd.findElement(By.css('#btn-avanti')).click();
  } catch {
    // the session may end with the window
  }
  assert.equal(await f.aspettaUscita(), 0);
});
