// The wizard for keyboard and screen-reader users, in headless Chromium with
// the page's own styles: axe-core on every screen and state, what assistive
// technology is given to read, and where the keyboard's focus shows.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { AxeBuilder } from '@axe-core/playwright';
import { apriBancoAspetto, SCENE, amb, aspettaChip, aspettaQuiete } from './aspetto.mjs';

let banco;
before(async () => { banco = await apriBancoAspetto(); });
after(async () => { await banco?.chiudi(); });

// Loads a scene of the table and reaches its state.
async function scena(nome) {
  const [, scenario, passi] = SCENE.find(([n]) => n === nome);
  const aperta = await banco.apri(scenario);
  await passi(aperta.page);
  return aperta;
}

describe('axe-core', () => {
  for (const [nome] of SCENE) {
    it(`${nome}: no serious or critical violation`, async () => {
      const { page, chiudi } = await scena(nome);
      try {
        // Text caught mid-entry would be measured half transparent; the
        // endless motion is held still while axe reads the page, or every
        // style it asks for is computed afresh for each frame.
        await aspettaQuiete(page);
        await page.evaluate(() => document.getAnimations().forEach((a) => a.pause()));
        const { violations } = await new AxeBuilder({ page }).analyze();
        const gravi = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
        assert.deepEqual(gravi, []);
      } finally { await chiudi(); }
    });
  }
});

describe('what assistive technology reads', () => {
  it('the rail, the orbit and the background are left out; the counter says where the user is', async () => {
    const { page, chiudi } = await scena('1-pronto');
    try {
      const albero = await page.locator('body').ariaSnapshot();
      // Rail labels of other screens, the orbit label and the nucleus.
      for (const decoro of ['Pronto', 'Cartella', 'Telegram', 'controllo del motore']) {
        assert.ok(!albero.includes(decoro), `"${decoro}" in:\n${albero}`);
      }
      assert.ok(albero.includes('Passo 1 di 4'), albero);
      assert.ok(albero.includes('heading "Claude Code. Controllo in corso." [level=1]'), albero);
      // Each engine row's light says in words what its colour shows.
      assert.equal(albero.split('img "a posto"').length - 1, 3, albero);
    } finally { await chiudi(); }
  });

  it('each field is named by its caption alone, the name field described by its note', async () => {
    const { page, chiudi } = await scena('3-casa');
    try {
      const nomi = await page.evaluate(() => ['cartella', 'nome'].map((id) => {
        const el = document.getElementById(id);
        const testo = (ids) => (ids || '').split(' ').filter(Boolean).map((i) => document.getElementById(i).textContent).join(' ');
        return [testo(el.getAttribute('aria-labelledby')), testo(el.getAttribute('aria-describedby'))];
      }));
      assert.deepEqual(nomi, [['Cartella', ''], ['Come ti chiami', 'risponde e firma a nome tuo · al massimo 80 caratteri']]);
      assert.equal(await page.getByRole('textbox', { name: 'Cartella', exact: true }).count(), 1);
      assert.equal(await page.getByRole('textbox', { name: 'Come ti chiami', exact: true }).count(), 1);
      assert.equal(await page.getByRole('button', { name: 'Scegli', exact: true }).count(), 1);
    } finally { await chiudi(); }
  });

  it('news is announced politely, errors at once', async () => {
    const { page, chiudi } = await banco.apri({
      ambiente: amb({ claude: null, login: null }),
      installa_claude: { sospeso: true, err: 'curl: (6) Could not resolve host: claude.ai' },
    });
    const vivi = () => page.evaluate(() => Object.fromEntries(
      ['stato-chip', 'controlli-claude', 'claude-esito', 'claude-consiglio'].map((id) => [id, document.getElementById(id).getAttribute('aria-live')]),
    ));
    try {
      await aspettaChip(page, ['Motore da completare']);
      await page.click('#btn-installa-claude');
      await page.waitForFunction(() => window.__prova.sospese().includes('installa_claude'));
      assert.deepEqual(await vivi(), {
        'stato-chip': 'polite', 'controlli-claude': 'polite', 'claude-esito': 'polite', 'claude-consiglio': 'assertive',
      });
      await page.evaluate(() => window.__prova.rilascia('installa_claude'));
      await page.waitForFunction(() => !document.getElementById('claude-consiglio').hidden);
      assert.equal((await vivi())['claude-esito'], 'assertive');
      // The seconds of the live detail tick without being read out.
      assert.equal(await page.locator('#riga-claude .tempo').getAttribute('aria-hidden'), 'true');
    } finally { await chiudi(); }
  });
});

describe('the keyboard', () => {
  // Tabs from the screen's heading to the end of the page; gives back each
  // stop and whether its focus is drawn.
  async function giro(page) {
    await page.focus('.schermata.attiva .titolo');
    const fermate = [];
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press('Tab');
      const f = await page.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        const c = getComputedStyle(el);
        const contorno = c.outlineStyle !== 'none' && parseFloat(c.outlineWidth) > 0;
        const bordo = el.tagName === 'INPUT' && c.boxShadow !== 'none';
        const link = el.dataset.link && (el.dataset.link.startsWith('mailto:') ? 'link-posta' : 'link-istruzioni');
        return { chi: el.id || link || el.tagName.toLowerCase(), visibile: el.matches(':focus-visible') && (contorno || bordo) };
      });
      if (f === null || fermate.some((x) => x.chi === f.chi)) break;
      fermate.push(f);
    }
    return fermate;
  }

  // Each screen hands its heading the focus, where a screen reader starts
  // reading; the heading is no keyboard stop and draws no ring, whether the
  // screen came at launch or after a click, while the stops keep theirs.
  it('a heading focused by the page shows no ring; the next Tab stop shows one', async () => {
    const { page, chiudi } = await banco.apri({ ambiente: amb() });
    const fuoco = () => page.evaluate(() => {
      const el = document.activeElement;
      const c = getComputedStyle(el);
      return {
        chi: el.classList.contains('titolo') ? 'titolo ' + el.closest('.schermata').dataset.passo : el.id,
        anello: c.outlineStyle !== 'none' && parseFloat(c.outlineWidth) > 0 ? `${c.outlineWidth} ${c.outlineStyle}` : null,
      };
    });
    try {
      await aspettaChip(page, ['Motore pronto']);
      assert.deepEqual(await fuoco(), { chi: 'titolo 1', anello: null }, 'at launch');
      await page.click('#btn-avanti');
      await page.waitForFunction(() => document.activeElement.closest('.schermata')?.dataset.passo === '2');
      assert.deepEqual(await fuoco(), { chi: 'titolo 2', anello: null }, 'after a click');
      await page.keyboard.press('Tab');
      assert.deepEqual(await fuoco(), { chi: 'btn-tg-dopo', anello: '2px solid' }, 'the keyboard stop after it');
    } finally { await chiudi(); }
  });

  // [scene, the stops in order]
  const GIRI = [
    ['1-manca-claude', ['btn-installa-claude', 'btn-ricontrolla', 'btn-avanti']],
    ['3-casa', ['cartella', 'btn-scegli', 'nome', 'btn-indietro', 'btn-avanti']],
    ['4-fatto-fermo', ['btn-apri-claude', 'btn-apri-cartella', 'link-istruzioni', 'link-posta', 'summary', 'btn-avanti']],
    ['4-errore', ['link-istruzioni', 'link-posta', 'summary', 'registro', 'btn-indietro', 'btn-avanti']],
  ];
  for (const [nome, fermate] of GIRI) {
    it(`${nome}: reaches every control in order and always shows where it is`, async () => {
      const { page, chiudi } = await scena(nome);
      try {
        const visti = await giro(page);
        assert.deepEqual(visti.map((f) => f.chi), fermate);
        assert.deepEqual(visti.filter((f) => !f.visibile), []);
      } finally { await chiudi(); }
    });
  }
});
