// The whole road with the keyboard alone, in the real window: from screen 1
// to "Chiudi", with the install, the sign-in, the folder, the name and the
// run, through WebDriver key actions only (Tab, Shift-Tab, Enter, Space and
// the typed text). Scripts only look at the page; they never act on it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { Finestra, NODE22, aspetta, finestreX } from './finestra.mjs';
import { claudeFinto, quadro, aspettaFineRun, aspettaGiornale, impostazione } from './aiuti.mjs';

const SPAZIO = ' ';

test('a secco, solo tastiera: dal motore a "Chiudi"', async (t) => {
  const f = new Finestra({ env: { QRN_INSTALLER_DRY_RUN: '1', QRN_NASCONDI: 'claude,node', QRN_NODE_INCORPORATO: NODE22 } });
  t.after(() => f.chiudi());
  const wd = await f.avvia();
  const home = f.home;
  // Keys pressed as a keyboard does, through WebDriver's key actions; a
  // string is typed key by key.
  const premi = (...tasti) => wd.actions().sendKeys(...tasti).perform();

  // Every stop of the focus, and any where the focus was not drawn.
  const nascosti = [];
  const fuoco = () => wd.executeScript(`
    const a = document.activeElement;
    const c = getComputedStyle(a);
    return {
      chi: a === document.body ? 'body' : a.id || (a.dataset.link || '') || a.tagName.toLowerCase(),
      visto: a !== document.body && a.matches(':focus-visible')
        && ((c.outlineStyle !== 'none' && parseFloat(c.outlineWidth) > 0) || (a.tagName === 'INPUT' && c.boxShadow !== 'none')),
    };`);
  // Tabs (or Shift-Tabs) until the focus is on `sel`.
  async function tabFino(sel, { indietro = false } = {}) {
    for (let i = 0; i < 25; i++) {
      await (indietro ? wd.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform() : premi(Key.TAB));
      const f = await fuoco();
      if (!f.visto) nascosti.push(f.chi);
      if (await wd.executeScript('return document.activeElement.matches(arguments[0]);', sel)) return;
    }
    throw new Error(`il fuoco non arriva a ${sel}`);
  }
  const passo = (n) => aspetta(wd, `document.querySelector('.schermata.attiva').dataset.passo === '${n}' && !document.getElementById('pannello').classList.contains('esce')`, { cosa: 'la schermata ' + n });
  // The new screen's heading has the focus, drawn as the keyboard's.
  const suTitolo = async (n) => {
    await aspetta(wd, `document.activeElement.classList.contains('titolo') && document.activeElement.closest('.schermata').dataset.passo === '${n}'`, { cosa: 'il fuoco sul titolo della schermata ' + n });
    const f = await fuoco();
    if (!f.visto) nascosti.push('titolo ' + n);
  };

  // Screen 1: claude is missing. The focus starts on the screen's heading.
  await aspetta(wd, "document.getElementById('stato-chip-testo').textContent === 'Motore da completare'", { cosa: 'il controllo del motore' });
  await suTitolo(1);
  await tabFino('#btn-installa-claude');
  await premi(Key.ENTER);
  await aspettaGiornale(f, 1);
  await aspetta(wd, "document.getElementById('stato-chip-testo').textContent === 'Motore da completare' && !document.getElementById('btn-installa-claude').disabled", { cosa: 'il controllo dopo la installazione simulata' });

  // Claude Code appears (as if installed by hand): "Ricontrolla" with Space,
  // then back with Shift-Tab to "Accedi a Claude", pressed with Enter.
  const claude = claudeFinto(home);
  await tabFino('#btn-ricontrolla');
  await premi(SPAZIO);
  await aspetta(wd, "!document.getElementById('btn-login-claude').disabled && document.querySelector('#riga-claude .spia').classList.contains('ok')", { cosa: 'Claude Code trovato' });
  await tabFino('#btn-login-claude', { indietro: true });
  await premi(Key.ENTER);
  const accesso = await aspettaGiornale(f, 2);
  assert.equal(accesso[1], `osascript: Terminal apre '${claude}' per l'accesso nel browser (nessun accesso vero a secco)`);

  // On to screen 2, and past it with "Lo collego dopo".
  await tabFino('#btn-avanti');
  await premi(Key.ENTER);
  await passo(2);
  await suTitolo(2);
  await tabFino('#btn-tg-dopo');
  await premi(SPAZIO);
  await passo(3);

  // Screen 3: the name field has the focus; back to the folder field, whose
  // text a Tab selects, so typing replaces it; then the name, and Enter.
  await aspetta(wd, "document.activeElement.id === 'nome'", { cosa: 'il fuoco sul nome' });
  await tabFino('#cartella', { indietro: true });
  const cartella = home + '/Casa';
  await premi(cartella);
  await tabFino('#nome');
  await premi('Anna Rossi');
  await premi(Key.ENTER);
  await passo(4);
  let q = await aspettaFineRun(wd);
  assert.equal(q.chip, 'Fenduro pronto', q.registro);
  assert.equal(q.cartella, cartella);
  assert.equal(q.nome, 'Anna Rossi');
  assert.ok(q.registro.startsWith('Preparo la cartella ' + cartella + '\n'), q.registro);
  await suTitolo(4);

  // The way on is in sight under the heading, as the window lays it out.
  const viste = await wd.executeScript(`
    const s = document.querySelector('.schermata.attiva').getBoundingClientRect();
    return ['occhiello-fine', 'azioni-fine', 'link-fine'].map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return r.top >= s.top && r.bottom <= s.bottom;
    });`);
  assert.deepEqual(viste, [true, true, true]);

  // The end buttons and the help links, alternately with Enter and Space.
  await tabFino('#btn-apri-claude');
  await premi(Key.ENTER);
  await aspettaGiornale(f, 3);
  await tabFino('#btn-apri-cartella');
  await premi(SPAZIO);
  await aspettaGiornale(f, 4);
  await tabFino('#link-fine [data-link^="http"]');
  await premi(Key.ENTER);
  await aspettaGiornale(f, 5);
  await tabFino('#link-fine [data-link^="mailto:"]');
  await premi(SPAZIO);
  const voci = await aspettaGiornale(f, 6);
  assert.deepEqual(voci.slice(2), [
    `osascript: Terminal apre "cd '${cartella}' && claude" (il Fenduro parte nella sua cartella)`,
    `/usr/bin/open '${cartella}' (Finder)`,
    `/usr/bin/open '${impostazione('FQ_THANKS_URL')}'`,
    `/usr/bin/open 'mailto:${impostazione('FQ_SUPPORT_EMAIL')}?subject=Fenduro%20QUARN%3A%20installazione'`,
  ]);

  // "Dettagli tecnici" opens with Enter and stays on the screen.
  await tabFino('.dettagli > summary');
  await premi(Key.ENTER);
  await aspetta(wd, "document.querySelector('.dettagli').open", { cosa: 'i dettagli aperti' });
  q = await quadro(wd);
  assert.equal(q.attiva, '4');

  assert.deepEqual(nascosti, [], 'fermate del fuoco senza segno visibile');

  // "Chiudi" with Enter ends the program, with status 0.
  await tabFino('#btn-avanti');
  try {
    await premi(Key.ENTER);
  } catch {
    // the session may end with the window before the keys are answered
  }
  assert.equal(await f.aspettaUscita(), 0);
  assert.deepEqual(finestreX('Fenduro QUARN'), [], 'la finestra è sparita');
});
