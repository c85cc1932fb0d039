// The window stays live while a long command runs: a kit client whose first
// check takes seconds. It leaves a mark in HOME when it starts and another
// when it ends, so each answer of the page can be placed inside the run.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NODE22, Finestra, pausa } from './finestra.mjs';
import { quadro, aspettaFineRun, claudeFinto } from './aiuti.mjs';

const SECONDI = 6;

test('la finestra resta viva durante un comando lungo', async (t) => {
  const f = new Finestra({ env: { QRN_INSTALLER_DRY_RUN: '1', QRN_PASSO: '4', QRN_NASCONDI: 'claude', QRN_NODE_INCORPORATO: NODE22 } });
  t.after(() => f.chiudi());
  const inizio = join(f.home, 'kit-inizio');
  const fine = join(f.home, 'kit-fine');
  const client = join(f.lavoro, 'lento.mjs');
  writeFileSync(client, [
    'const TIMBRO = {"server":"https://kit.prova.example","prova":true};',
    "import { writeFileSync } from 'node:fs';",
    `writeFileSync(${JSON.stringify(inizio)}, '');`,
    `await new Promise((r) => setTimeout(r, ${SECONDI * 1000}));`,
    `writeFileSync(${JSON.stringify(fine)}, '');`,
    "console.log('stato: lento ma a posto');",
    '',
  ].join('\n'));
  f.env.QRN_KIT_CLIENT = client;
  claudeFinto(f.home);

  // Screen 4 from the start: the run begins at once.
  const wd = await f.avvia();
  const limite = Date.now() + 30000;
  while (!existsSync(inizio)) {
    assert.ok(Date.now() < limite, 'il client lento non è partito');
    await pausa(50);
  }

  const campioni = [];
  const durate = [];
  while (!existsSync(fine)) {
    const t0 = Date.now();
    const c = await wd.executeScript(`
      const giro = (sel) => getComputedStyle(document.querySelector(sel)).transform;
      return {
        controllo: document.getElementById('compito-controllo').className,
        segno: giro('#compito-controllo .segno'),
        satellite: giro('.satellite'),
        chip: document.getElementById('stato-chip-testo').textContent,
      };`);
    // Counts only when the command was still running after the answer came.
    if (existsSync(fine)) break;
    durate.push(Date.now() - t0);
    campioni.push(c);
    if (campioni.length === 2) await f.foto('04-in-corso');
    await pausa(150);
  }

  t.diagnostic(`${campioni.length} risposte durante il comando` + (durate.length ? `, la più lenta in ${Math.max(...durate)} ms` : ''));
  assert.ok(campioni.length >= 5, `solo ${campioni.length} risposte mentre il comando girava`);
  for (const c of campioni) {
    assert.equal(c.controllo, 'corso');
    assert.equal(c.chip, 'Installazione in corso');
  }
  // Each answer came back in well under the command's own duration (a UI
  // thread held by the command would answer only after it).
  assert.ok(Math.max(...durate) < (SECONDI * 1000) / 2, `risposte lente: ${durate.join(', ')} ms`);
  // The spinner of the running task and the orbit's satellite keep turning.
  assert.ok(new Set(campioni.map((c) => c.segno)).size >= 3, 'il segno del compito non gira: ' + campioni.map((c) => c.segno).join(' | '));
  assert.ok(new Set(campioni.map((c) => c.satellite)).size >= 3, 'il satellite è fermo');
  assert.ok(campioni.every((c) => c.segno !== 'none'));

  const q = await aspettaFineRun(wd);
  assert.equal(q.chip, 'Fenduro pronto');
  assert.ok(q.registro.includes('Motore del Kit: https://kit.prova.example (client di prova)'), q.registro);
  assert.ok(q.registro.endsWith('Controllo finale...\nstato: lento ma a posto'), q.registro);
});
