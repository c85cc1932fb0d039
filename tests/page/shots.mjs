// Screenshots of every screen and state of the wizard in headless Chromium,
// for looking at (not a test): node tests/page/shots.mjs [output dir]
// Default output: build/shots/. FQ_PAGE_STAGE=1 shoots src/ instead of the built page.
import fs from 'node:fs';
import path from 'node:path';
import { apriBancoAspetto, SCENE, RADICE } from './aspetto.mjs';

const uscita = path.resolve(process.argv[2] || path.join(RADICE, 'build/shots'));
fs.mkdirSync(uscita, { recursive: true });

const SOLO = process.env.FQ_SHOTS ? process.env.FQ_SHOTS.split(',') : null;

const banco = await apriBancoAspetto();
try {
  for (const [nome, scenario, passi] of SCENE) {
    if (SOLO && !SOLO.includes(nome)) continue;
    const { page, errori, chiudi } = await banco.apri(scenario);
    try {
      await page.evaluate(() => document.fonts.ready);
      await passi(page);
      const file = path.join(uscita, nome + '.png');
      await page.screenshot({ path: file });
      console.log(file + (errori.length ? '  errori: ' + errori.join('; ') : ''));
    } finally { await chiudi(); }
  }
} finally { await banco.chiudi(); }
