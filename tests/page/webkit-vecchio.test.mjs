// The page on the WebKit of the oldest macOS the app opens on, and for
// people who ask the Mac for less motion. Chromium stands in for old WebKit
// by losing the rules old WebKit drops; the script's syntax is the
// compatibility gate's (tests/compat/).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { apriBancoAspetto, amb, RUN, aspettaPasso, aspettaChip, aspettaQuiete, aVerso4 } from './aspetto.mjs';
import { avantiFino } from './banco.mjs';

let banco;
before(async () => { banco = await apriBancoAspetto(); });
after(async () => { await banco?.chiudi(); });

describe('the help message text', () => {
  it('replaces lone surrogate halves exactly as the lookbehind expression did, on random strings', async () => {
    const { page, chiudi } = await banco.apri({ ambiente: amb() });
    try {
      await aspettaChip(page, ['Motore pronto']);
      const diversi = await page.evaluate(() => {
        // The expression the page used before, which old WebKit cannot parse.
        const vecchia = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
        const pezzi = ['a', '/', 'é', '\uD83D', '\uDE00', '\uD800', '\uDBFF', '\uDC00', '\uDFFF', '\uFFFD'];
        let seme = 20250101;
        const caso = (n) => {
          seme = (seme * 1103515245 + 12345) % 2147483648;
          return Math.floor((seme / 2147483648) * n);
        };
        const casi = ['', '\uD83D\uDE00', '\uD83D', '\uDE00\uD83D', '\uD83D\uD83D\uDE00', '\uD83D\uDE00\uDE00', 'x\uDBFF\uDC00y\uDC00'];
        for (let i = 0; i < 20000; i++) {
          let t = '';
          for (let k = caso(14); k > 0; k--) t += pezzi[caso(pezzi.length)];
          casi.push(t);
        }
        return casi
          .filter((t) => senzaHome(t, null) !== t.replace(vecchia, '\uFFFD'))
          .map((t) => [...t].map((c) => c.charCodeAt(0).toString(16)).join(' '));
      });
      assert.deepEqual(diversi, []);
      // And what comes out can be put in the mail address.
      assert.equal(await page.evaluate(() => encodeURIComponent(senzaHome('\uDE00a\uD83D', null))), '%EF%BF%BDa%EF%BF%BD');
    } finally { await chiudi(); }
  });
});

// Removes from the page's style sheets what WebKit before Safari 15.4
// throws away when it reads them: every rule whose selector names
// :focus-visible, and (as Safari 14.0 does not know `selector()` in
// @supports either) every such @supports block.
function comeWebKitVecchio() {
  const pulisci = (lista, via) => {
    for (let i = lista.length - 1; i >= 0; i--) {
      const r = lista[i];
      if (r instanceof CSSSupportsRule && /selector\(/.test(r.conditionText)) via(i);
      else if (r instanceof CSSStyleRule && /:focus-visible/.test(r.selectorText)) via(i);
      else if (r.cssRules) pulisci(r.cssRules, (k) => r.deleteRule(k));
    }
  };
  for (const foglio of document.styleSheets) pulisci(foglio.cssRules, (k) => foglio.deleteRule(k));
  const s = document.createElement('style');
  s.textContent = '*, *::before, *::after { transition: none !important; }';
  document.head.appendChild(s);
}

// Tabs through the page from where the focus is until a stop comes round
// again; for each stop, its name and whether it looks any different from
// the same element without the focus (an outline, or a changed shadow,
// border or fill).
async function tappe(page) {
  const viste = [];
  for (let i = 0; i < 25; i++) {
    await page.keyboard.press('Tab');
    const tappa = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const aspetto = () => {
        const c = getComputedStyle(el);
        const linea = c.outlineStyle !== 'none' && parseFloat(c.outlineWidth) > 0 ? c.outlineStyle + ' ' + c.outlineWidth : '';
        return { linea, resto: [c.boxShadow, c.borderColor, c.backgroundColor].join('|') };
      };
      const con = aspetto();
      el.blur();
      const senza = aspetto();
      el.focus();
      return { nome: el.id || el.textContent.trim(), segno: con.linea !== '' || con.resto !== senza.resto };
    });
    if (tappa === null) continue;
    if (viste.some((v) => v.nome === tappa.nome)) break;
    viste.push(tappa);
  }
  return viste;
}

describe('the keyboard focus on old WebKit', () => {
  const casi = [
    ['screen 1, sign-in failed', { ambiente: amb({ login: false }), login_claude: { err: 'Terminal non risponde' } }, async (page) => {
      await aspettaChip(page, ['Motore da completare']);
      await page.click('#btn-login-claude');
      await page.waitForFunction(() => !document.getElementById('link-motore').hidden);
    }, ['btn-login-claude', 'btn-ricontrolla', 'Serve una mano?', 'btn-avanti']],
    ['screen 3', { ambiente: amb() }, async (page) => {
      await aspettaChip(page, ['Motore pronto']);
      await avantiFino(page, 3);
    }, ['cartella', 'btn-scegli', 'nome', 'btn-indietro', 'btn-avanti']],
    ['screen 4, failed run', { ambiente: amb(), ...RUN, esegui_kit: { err: 'Il client del Kit non parte' } }, async (page) => {
      await aVerso4(page);
      await aspettaChip(page, ['Serve una mano']);
    }, ['Istruzioni:', 'Serve una mano?', 'Dettagli tecnici', 'registro', 'btn-indietro', 'btn-avanti']],
  ];
  for (const [nome, scenario, arriva, attese] of casi) {
    it(`${nome}: every Tab stop shows that it has the focus`, async () => {
      const { page, errori, chiudi } = await banco.apri(scenario);
      try {
        await arriva(page);
        await aspettaQuiete(page);
        await page.evaluate(comeWebKitVecchio);
        const viste = await tappe(page);
        const nomi = viste.map((v) => v.nome);
        for (const a of attese) assert.ok(nomi.some((n) => n.startsWith(a)), `${a} non è tra le tappe: ${nomi.join(', ')}`);
        assert.deepEqual(viste.filter((v) => !v.segno).map((v) => v.nome), [], 'tappe senza segno del fuoco');
        assert.deepEqual(errori, []);
      } finally { await chiudi(); }
    });
  }
});

describe('the layout on old WebKit', () => {
  it('stands where it stands without flex gap, on every screen', async () => {
    // Every element's box, the motion stopped; then again with every gap
    // taken from the rules that space flex containers (grid gap stays:
    // old WebKit has it).
    const scatto = () => {
      for (const a of document.getAnimations()) {
        if (a.effect.getComputedTiming().iterations !== Infinity) continue;
        a.pause();
        a.currentTime = 0;
      }
      return [...document.querySelectorAll('.app *')].map((el) => {
        const b = el.getBoundingClientRect();
        return (el.id || (el.getAttribute('class') ?? el.tagName)) + ' ' + [b.left, b.top, b.width, b.height].map(Math.round).join(',');
      });
    };
    const senzaGap = () => {
      const pulisci = (lista) => {
        for (const r of lista) {
          if (r.cssRules) pulisci(r.cssRules);
          if (!(r instanceof CSSStyleRule) || !(r.style.gap || r.style.rowGap || r.style.columnGap)) continue;
          let elementi = [];
          try { elementi = [...document.querySelectorAll(r.selectorText)]; } catch (_) { continue; }
          if (elementi.some((el) => /flex/.test(getComputedStyle(el).display))) {
            for (const p of ['gap', 'row-gap', 'column-gap']) r.style.removeProperty(p);
          }
        }
      };
      for (const foglio of document.styleSheets) pulisci(foglio.cssRules);
    };
    const scene = [
      ['screen 1', { ambiente: amb({ login: false }), login_claude: { err: 'Terminal non risponde' } }, async (page) => {
        await aspettaChip(page, ['Motore da completare']);
        await page.click('#btn-login-claude');
        await page.waitForFunction(() => !document.getElementById('link-motore').hidden);
      }],
      ['screen 2', { ambiente: amb() }, async (page) => { await aspettaChip(page, ['Motore pronto']); await avantiFino(page, 2); }],
      ['screen 3', { ambiente: amb() }, async (page) => { await aspettaChip(page, ['Motore pronto']); await avantiFino(page, 3); }],
      ['screen 4', { ambiente: amb(), ...RUN }, async (page) => { await aVerso4(page); await aspettaChip(page, ['Fenduro pronto']); }],
      ['welcome', { ambiente: amb(), leggi_ricordo: { ok: { cartella: '/Users/prova/Fenduro', nome: 'Anna', versione_installer: '0.1.1', stato_cartella: 'pronta' } } },
        async (page) => { await aspettaPasso(page, 0); }],
    ];
    for (const [nome, scenario, arriva] of scene) {
      const { page, chiudi } = await banco.apri(scenario);
      try {
        await arriva(page);
        await aspettaQuiete(page);
        const prima = await page.evaluate(scatto);
        await page.evaluate(senzaGap);
        const dopo = await page.evaluate(scatto);
        assert.deepEqual(dopo.filter((d, i) => d !== prima[i]), [], nome);
      } finally { await chiudi(); }
    }
  });
});

// The endless decoration: element (and pseudo-element) and its motion.
const DECORO = [
  ['.aurora-1', ''], ['.aurora-2', ''], ['.aurora-3', ''], ['.scansione', ''], ['#pannello', '::before'],
  ['.stato-chip-punto', ''], ['#binario-luce', '::after'], ['.binario li.attivo .disco', '::before'],
  ['.anello-1', ''], ['.anello-2', ''], ['.anello-3', ''], ['.satellite-1', ''], ['.satellite-2', ''], ['.satellite-3', ''],
  ['.nucleo', ''],
];
const nomiAnimazioni = (decoro) => decoro.map(([sel, pseudo]) => {
  const el = document.querySelector(sel);
  return sel + pseudo + ' ' + (el ? getComputedStyle(el, pseudo || null).animationName : 'assente');
});

describe('less motion', () => {
  it('with reduced motion asked for, the decoration stands still, screens fade and states still show', async () => {
    // The third engine check (back on screen 1) is held, to see its spinners.
    const scenario = { ambiente: [amb(), amb(), { sospeso: true }], ...RUN };
    const normale = await banco.apri(scenario);
    const ridotto = await banco.apri(scenario, { reducedMotion: 'reduce' });
    try {
      for (const { page } of [normale, ridotto]) await aspettaChip(page, ['Motore pronto']);
      assert.ok((await normale.page.evaluate(nomiAnimazioni, DECORO)).every((n) => !n.endsWith(' none')), 'di norma il fondo si muove');
      assert.deepEqual((await ridotto.page.evaluate(nomiAnimazioni, DECORO)).filter((n) => !n.endsWith(' none')), []);

      const page = ridotto.page;
      await aspettaQuiete(page);
      // The verdict shows without its pop: green, no animation.
      assert.deepEqual(await page.evaluate(() => {
        const c = getComputedStyle(document.querySelector('#riga-node .spia'));
        return [c.backgroundColor, c.animationName];
      }), ['rgb(47, 163, 74)', 'none']);
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), 'dark');

      // A screen change: only opacity moves, on the way out and in.
      await page.click('#btn-avanti');
      const proprieta = new Set();
      for (let i = 0; i < 12; i++) {
        for (const p of await page.evaluate(() => document.getAnimations()
          .filter((a) => a.effect.target.closest && a.effect.target.closest('.schermata'))
          .flatMap((a) => a.effect.getKeyframes().flatMap((k) => Object.keys(k)))
          .filter((k) => !['offset', 'easing', 'composite', 'computedOffset'].includes(k)))) proprieta.add(p);
        await page.waitForTimeout(40);
      }
      assert.deepEqual([...proprieta], ['opacity']);
      await aspettaPasso(page, 2);

      // Checking again: the spinners still turn, as they say that it is under way.
      await page.click('#btn-indietro');
      await aspettaPasso(page, 1);
      await page.waitForFunction(() => document.querySelector('#riga-node .spia').classList.contains('attesa'));
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#riga-node .spia')).animationName), 'gira');
    } finally {
      await normale.chiudi();
      await ridotto.chiudi();
    }
  });

  it('moves the endless motion on the page\'s own clock in ticks, and not at all while the window is hidden', async () => {
    const { page, chiudi } = await banco.apri({ ambiente: [amb(), { sospeso: true }] });
    try {
      await page.waitForFunction(() => document.querySelector('#riga-node .spia').classList.contains('attesa'));
      // Each endless animation: its name, whether it is held by the page
      // (paused, moved by the ticks), its time, and how far behind the
      // document's clock that time is.
      const leggi = () => page.evaluate(() => document.getAnimations()
        .filter((a) => a.effect.getComputedTiming().iterations === Infinity)
        .map((a) => ({
          nome: a.animationName + ' ' + (a.effect.target.getAttribute('class') || a.effect.target.id),
          tenuta: a.playState === 'paused',
          tempo: a.currentTime,
          ritardo: document.timeline.currentTime - a.currentTime,
        })));
      const nascondi = (nascosta) => page.evaluate((nascosta) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => nascosta });
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (nascosta ? 'hidden' : 'visible') });
        document.dispatchEvent(new Event('visibilitychange'));
      }, nascosta);
      await page.waitForTimeout(300);
      const prima = await leggi();
      await page.waitForTimeout(600);
      const dopo = await leggi();
      assert.ok(prima.length >= DECORO.length, prima.map((a) => a.nome).join(', '));
      assert.deepEqual(prima.filter((a) => !a.tenuta).map((a) => a.nome), [], 'animazioni lasciate al motore');
      const coppie = prima.map((a, i) => [a, dopo[i]]);
      assert.deepEqual(coppie.filter(([a, b]) => a.nome !== b.nome || !(b.tempo > a.tempo)).map(([a]) => a.nome), [], 'ferme mentre la finestra si vede');
      // On the document's clock: never more behind it than the aurora's tick.
      assert.deepEqual(coppie.filter(([a, b]) => Math.abs(b.ritardo - a.ritardo) > 400).map(([a]) => a.nome), []);

      // A spinner that has just started is drawn from its first tick on.
      const vuoti = await page.evaluate(async () => {
        const spia = document.querySelector('#riga-node .spia');
        const visti = [];
        for (let i = 0; i < 8; i++) {
          spia.classList.remove('attesa');
          void spia.offsetWidth;
          spia.classList.add('attesa');
          for (let k = 0; k < 12; k++) {
            await new Promise((r) => setTimeout(r, 10));
            visti.push(getComputedStyle(spia).transform);
          }
        }
        return visti.filter((t) => t === 'none').length;
      });
      assert.equal(vuoti, 0, 'spinner senza disegno appena partito');

      await nascondi(true);
      const nascosta = await leggi();
      await page.waitForTimeout(400);
      assert.deepEqual((await leggi()).map((a) => a.tempo), nascosta.map((a) => a.tempo), 'mosse mentre la finestra è nascosta');
      await nascondi(false);
      await page.waitForTimeout(300);
      const ancora = await leggi();
      assert.ok(ancora.every((a, i) => a.tempo > nascosta[i].tempo), 'di nuovo in moto');
    } finally { await chiudi(); }
  });
});
