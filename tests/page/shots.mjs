// Screenshots of every screen and state of the wizard in headless Chromium,
// for looking at (not a test): node tests/page/shots.mjs [output dir]
// Default output: build/shots/. FQ_PAGE_STAGE=1 shoots src/ instead of the built page.
import fs from 'node:fs';
import path from 'node:path';
import { apriBancoAspetto, amb, RUN, aspettaPasso, aspettaChip, RADICE } from './aspetto.mjs';

const uscita = path.resolve(process.argv[2] || path.join(RADICE, 'build/shots'));
fs.mkdirSync(uscita, { recursive: true });

const MANCA_CLAUDE = amb({ secco: true, claude: null, login: null, node: 'v22.11.0', node_origine: 'incorporato' });

// Each scene: a scenario for the fake API and the steps that reach the state.
const SOLO = process.env.FQ_SHOTS ? process.env.FQ_SHOTS.split(',') : null;
const SCENE = [
  ['1-controllo', { ambiente: [amb(), { sospeso: true }] }, async (page) => {
    await page.waitForFunction(() => document.querySelector('#riga-node .spia').classList.contains('attesa'));
    await page.waitForTimeout(900);
  }],
  ['1-pronto', { ambiente: amb() }, async (page) => {
    await aspettaChip(page, ['Motore pronto']);
    await page.waitForTimeout(900);
  }],
  ['1-manca-claude', { ambiente: MANCA_CLAUDE }, async (page) => {
    await aspettaChip(page, ['Motore da completare']);
    await page.waitForTimeout(900);
  }],
  ['2-telefono', { ambiente: amb() }, async (page) => {
    await aspettaChip(page, ['Motore pronto']);
    await page.click('#btn-avanti');
    await aspettaPasso(page, 2);
  }],
  ['3-casa', { ambiente: amb() }, async (page) => {
    await aspettaChip(page, ['Motore pronto']);
    await page.click('#btn-avanti');
    await aspettaPasso(page, 2);
    await page.click('#btn-avanti');
    await aspettaPasso(page, 3);
  }],
  ['3-casa-errore', { ambiente: amb() }, async (page) => {
    await aspettaChip(page, ['Motore pronto']);
    await page.click('#btn-avanti');
    await aspettaPasso(page, 2);
    await page.click('#btn-avanti');
    await aspettaPasso(page, 3);
    await page.click('#btn-avanti');
    await page.waitForTimeout(400);
  }],
  ['4-in-corso', { ambiente: amb(), ...RUN, prepara_cartella: { sospeso: true } }, async (page) => {
    await aVerso4(page);
    await aspettaChip(page, ['Installazione in corso']);
    await page.waitForTimeout(1000);
  }],
  ['4-fatto', { ambiente: amb(), ...RUN }, async (page) => {
    await aVerso4(page);
    await aspettaChip(page, ['Fenduro pronto']);
    await page.waitForTimeout(450);
  }],
  ['4-fatto-fermo', { ambiente: amb(), ...RUN }, async (page) => {
    await aVerso4(page);
    await aspettaChip(page, ['Fenduro pronto']);
    await page.waitForTimeout(4800);
  }],
  ['4-errore', { ambiente: amb(), ...RUN, esegui_kit: { err: 'Non trovo il client del Kit in /Users/prova/Fenduro/kit.mjs' } }, async (page) => {
    await aVerso4(page);
    await aspettaChip(page, ['Serve una mano']);
    await page.waitForTimeout(1000);
  }],
  ['4-errore-fondo', { ambiente: amb(), ...RUN, esegui_kit: { err: 'Non trovo il client del Kit in /Users/prova/Fenduro/kit.mjs' } }, async (page) => {
    await aVerso4(page);
    await aspettaChip(page, ['Serve una mano']);
    await page.waitForTimeout(1000);
    await page.evaluate(() => { const s = document.querySelector('.schermata.attiva'); s.scrollTop = s.scrollHeight; });
    await page.waitForTimeout(200);
  }],
];

async function aVerso4(page) {
  await aspettaChip(page, ['Motore pronto']);
  await page.click('#btn-avanti');
  await aspettaPasso(page, 2);
  await page.click('#btn-avanti');
  await aspettaPasso(page, 3);
  await page.fill('#nome', 'Anna Rossi');
  await page.click('#btn-avanti');
  await page.waitForFunction(() => document.querySelector('.schermata.attiva')?.dataset.passo === '4');
}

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
