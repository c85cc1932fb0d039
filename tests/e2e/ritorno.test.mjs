// Coming back, in the real window: a first launch through to success, the
// window closed, a second launch with the same HOME opening on the welcome,
// "Apri il Fenduro" journaled, then the setup again with the fields filled.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { Finestra, NODE22, aspetta } from './finestra.mjs';
import { claudeFinto, quadro, aspettaFineRun, aspettaGiornale, vociGiornale } from './aiuti.mjs';

const ENV = { QRN_INSTALLER_DRY_RUN: '1', QRN_NASCONDI: 'claude,node', QRN_NODE_INCORPORATO: NODE22 };
const clic = (wd, css) => wd.findElement(By.css(css)).click();

test('a secco: installazione, chiusura, bentornato, Apri il Fenduro, di nuovo con i campi pieni', async (t) => {
  const prima = new Finestra({ env: ENV });
  t.after(() => prima.chiudi());
  const home = prima.home;
  claudeFinto(home);
  const cartella = home + '/Casa';

  // First launch: screen 1, the phone screen skipped, the folder and name, the run.
  let wd = await prima.avvia();
  await aspetta(wd, "document.getElementById('stato-chip-testo').textContent === 'Motore da completare'", { cosa: 'il controllo del motore' });
  await clic(wd, '#btn-avanti');
  await aspetta(wd, "document.querySelector('.schermata.attiva').dataset.passo === '2'");
  await clic(wd, '#btn-avanti');
  await aspetta(wd, "document.activeElement.id === 'nome'", { cosa: 'la schermata della casa' });
  await wd.findElement(By.css('#cartella')).clear();
  await wd.findElement(By.css('#cartella')).sendKeys(cartella);
  await wd.findElement(By.css('#nome')).sendKeys('Anna Rossi');
  await clic(wd, '#btn-avanti');
  const q = await aspettaFineRun(wd);
  assert.equal(q.chip, 'Fenduro pronto', q.registro);
  assert.equal(await wd.executeScript("const p = document.getElementById('fine-ritorno'); return p.hidden ? null : p.textContent;"),
    'Quando riapri questa app, ti riporta dritto al tuo Fenduro.');
  await prima.foto('ritorno-01-fatto');

  // The record, inside the throw-away HOME, private to the user, and journaled.
  const ricordo = join(home, '.config/Fenduro QUARN/ricordo.json');
  // Claude Code was there (the fake in HOME), and the record says so.
  assert.deepEqual(JSON.parse(readFileSync(ricordo, 'utf8')),
    { cartella, nome: 'Anna Rossi', versione_installer: '0.1.1', claude_installato: true });
  assert.equal(statSync(ricordo).mode & 0o777, 0o600);
  assert.equal(statSync(join(home, '.config/Fenduro QUARN')).mode & 0o777, 0o700);
  assert.deepEqual(vociGiornale(prima.giornale, 'SCRITTO'), ["ricordo dell'installazione in " + ricordo]);
  assert.deepEqual(vociGiornale(prima.giornale), [], 'nothing simulated yet');

  try {
    await clic(wd, '#btn-avanti');
  } catch {
    // the session may end with the window before the click is answered
  }
  assert.equal(await prima.aspettaUscita(), 0);

  // Second launch on the same HOME: the welcome, its heading focused.
  const seconda = new Finestra({ env: ENV, home });
  t.after(() => seconda.chiudi());
  wd = await seconda.avvia();
  await aspetta(wd, "document.querySelector('.schermata.attiva').id === 'bentornato'", { cosa: 'il bentornato' });
  const benvenuto = await wd.executeScript(`
    const $ = (id) => document.getElementById(id);
    return {
      nome: $('bentornato-nome').textContent,
      cartella: $('bentornato-cartella').textContent,
      azioni: [...$('azioni-bentornato').children].filter((b) => !b.hidden).map((b) => b.textContent.trim()),
      motore: $('bentornato-motore').hidden,
      fuoco: document.activeElement.closest('.schermata')?.id ?? null,
      titolo: document.activeElement.tagName,
    };`);
  assert.deepEqual(benvenuto, {
    nome: 'Anna Rossi', cartella, azioni: ['Apri il Fenduro', 'Apri la cartella', "Rifai l'installazione"],
    motore: true, fuoco: 'bentornato', titolo: 'H1',
  });
  assert.equal((await quadro(wd)).contatore, 'Già installato');
  await seconda.foto('ritorno-02-bentornato');

  // "Apri il Fenduro" starts the assistant in its folder (journaled a secco).
  await clic(wd, '#btn-bentornato-apri');
  const voci = await aspettaGiornale(seconda, 1);
  assert.deepEqual(voci, [`osascript: Terminal apre "cd '${cartella}' && claude" (il Fenduro parte nella sua cartella)`]);

  // The setup again: screen 1 checks the engine, and screen 3 holds what was recorded.
  await clic(wd, '#btn-rifai');
  await aspetta(wd, "document.querySelector('.schermata.attiva').dataset.passo === '1' && document.getElementById('stato-chip-testo').textContent === 'Motore da completare'", { cosa: 'il controllo del motore di nuovo' });
  await clic(wd, '#btn-avanti');
  await aspetta(wd, "document.querySelector('.schermata.attiva').dataset.passo === '2'");
  await clic(wd, '#btn-avanti');
  await aspetta(wd, "document.activeElement.id === 'nome'", { cosa: 'la schermata della casa' });
  const campi = await quadro(wd);
  assert.deepEqual([campi.cartella, campi.nome], [cartella, 'Anna Rossi']);
  await seconda.foto('ritorno-03-di-nuovo');
});
