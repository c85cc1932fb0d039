// The page's look in headless Chromium at the window's fixed 1000 x 680:
// what a stylesheet fault would break for the user.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  apriBancoAspetto, amb, RUN, aspettaPasso, aspettaChip, aspettaQuiete, aVerso4, leggiPng, FACCE,
} from './aspetto.mjs';

let banco;
before(async () => { banco = await apriBancoAspetto(); });
after(async () => { await banco?.chiudi(); });

// Widths of the panel's content box, the active screen's content box, and
// the overflow of the scroller and of the document.
function misure() {
  const px = (el, p) => parseFloat(getComputedStyle(el)[p]);
  const contenuto = (el) => el.clientWidth - px(el, 'paddingLeft') - px(el, 'paddingRight');
  const pannello = document.getElementById('pannello');
  const schermata = document.querySelector('.schermata.attiva');
  return {
    pannello: contenuto(pannello),
    schermata: contenuto(schermata),
    eccessoSchermata: schermata.scrollWidth - schermata.clientWidth,
    eccessoDocumento: document.documentElement.scrollWidth - window.innerWidth,
  };
}

describe('the layout at 1000 x 680', () => {
  it('gives the panel a 540 px content area and never overflows sideways, on every screen', async () => {
    // Long texts that do not break by themselves: a long version, a long path.
    const lungo = '/Users/prova/' + 'cartella-con-un-nome-molto-lungo/'.repeat(6);
    const { page, errori, chiudi } = await banco.apri({
      ambiente: amb({ node: 'v22.11.0-' + 'x'.repeat(90), cartella_proposta: lungo }),
      ...RUN,
      esegui_kit: { err: 'Non trovo ' + lungo + 'kit.mjs' },
    });
    try {
      await aspettaChip(page, ['Motore pronto']);
      await aspettaQuiete(page);
      const visti = [await page.evaluate(misure)];
      for (const n of [2, 3]) {
        await page.click('#btn-avanti');
        await aspettaPasso(page, n);
        visti.push(await page.evaluate(misure));
      }
      await page.fill('#nome', 'Anna Rossi');
      await page.click('#btn-avanti');
      await aspettaChip(page, ['Serve una mano']);
      await aspettaQuiete(page);
      visti.push(await page.evaluate(misure));
      visti.forEach((m, i) => assert.deepEqual(m, { pannello: 540, schermata: 540, eccessoSchermata: 0, eccessoDocumento: 0 }, 'schermata ' + (i + 1)));
      assert.deepEqual(errori, []);
    } finally { await chiudi(); }
  });

  it('scrolls taller content inside the panel while header, rail, orbit and footer stay put', async () => {
    const { page, chiudi } = await banco.apri({ ambiente: amb(), ...RUN, esegui_kit: { err: 'Il client del Kit non parte' } });
    try {
      await aVerso4(page);
      await aspettaChip(page, ['Serve una mano']);
      await aspettaQuiete(page);
      const posti = () => page.evaluate(() => {
        const r = (sel) => { const b = document.querySelector(sel).getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; };
        const s = document.querySelector('.schermata.attiva');
        return {
          fissi: [r('.testa'), r('#passi'), r('#orbita'), r('.piede'), r('#pannello')],
          documento: document.scrollingElement.scrollTop,
          altezza: s.scrollHeight - s.clientHeight,
          scorso: s.scrollTop,
        };
      });
      const prima = await posti();
      // The failure state with its journal open is taller than the panel.
      assert.ok(prima.altezza > 0, 'il contenuto dovrebbe superare il pannello');
      const piede = prima.fissi[3];
      assert.ok(piede[1] + piede[3] <= 680, 'il piede sta nella finestra');
      await page.mouse.move(300, 400);
      await page.mouse.wheel(0, 600);
      // More than the screen can scroll: it ends at its bottom.
      await page.waitForFunction(() => {
        const s = document.querySelector('.schermata.attiva');
        return s.scrollTop >= s.scrollHeight - s.clientHeight - 1;
      });
      const dopo = await posti();
      assert.ok(dopo.scorso > 0, 'la schermata scorre');
      assert.equal(dopo.documento, 0);
      assert.deepEqual(dopo.fissi, prima.fissi);
      // The help links at the end of the content are reachable.
      const link = await page.evaluate(() => {
        const a = document.getElementById('link-fine').getBoundingClientRect();
        const p = document.getElementById('pannello').getBoundingClientRect();
        return a.bottom <= p.bottom && a.top >= p.top;
      });
      assert.ok(link, 'le righe di aiuto si vedono dopo lo scorrimento');
    } finally { await chiudi(); }
  });

});

describe('the way on after a run', () => {
  const lunghe = (n, p) => Array.from({ length: n }, (_, i) => p + ' ' + (i + 1));
  const PIENO = { ok: { codice: 0, testo: lunghe(30, 'riga').join('\n') } };
  const NEGATO = { err: 'Non riesco a lanciare il client: Permission denied (os error 13)' };
  // Straight to screen 4 (a dry-run start), where the run starts at once.
  const subito = (campi = {}) => amb({ secco: true, passo_iniziale: 4, ...campi });
  // [state, scenario, the journal pane toggled by the user after the run]
  const STATI = [
    ['success, journal closed', { ambiente: subito(), ...RUN }, false],
    ['success, journal opened by the user', { ambiente: subito(), ...RUN, esegui_kit: PIENO }, true],
    ['success, journal opened by the dry-run option', { ambiente: subito({ auto: 'dettagli' }), ...RUN, esegui_kit: PIENO }, false],
    ['failure with a full journal', {
      ambiente: subito(), ...RUN, prepara_cartella: { ok: lunghe(30, 'riga') }, esegui_kit: NEGATO,
    }, false],
    ['failure, journal closed by the user', { ambiente: subito(), ...RUN, esegui_kit: NEGATO }, true],
  ];
  for (const [nome, scenario, apriChiudi] of STATI) {
    it(`${nome}: heading, end buttons and help links all in sight`, async () => {
      const { page, chiudi } = await banco.apri(scenario);
      try {
        await aspettaChip(page, ['Fenduro pronto', 'Serve una mano']);
        if (apriChiudi) await page.click('.schermata.attiva .dettagli > summary');
        await aspettaQuiete(page);
        const m = await page.evaluate(() => {
          const s = document.querySelector('.schermata.attiva').getBoundingClientRect();
          const dentro = (id) => {
            const el = document.getElementById(id);
            if (el.hidden) return 'nascosto';
            const r = el.getBoundingClientRect();
            return r.top >= s.top && r.bottom <= s.bottom ? 'visibile' : `${Math.round(r.top)}-${Math.round(r.bottom)} fuori da ${Math.round(s.top)}-${Math.round(s.bottom)}`;
          };
          return {
            esito: document.getElementById('stato-chip-testo').textContent,
            pannello: document.querySelector('.dettagli').open,
            viste: ['occhiello-fine', 'titolo-fine', 'azioni-fine', 'link-fine'].map(dentro),
          };
        });
        const riuscita = m.esito === 'Fenduro pronto';
        assert.equal(riuscita, nome.startsWith('success'));
        assert.equal(m.pannello, nome.includes('opened') || nome === 'failure with a full journal');
        assert.deepEqual(m.viste, ['visibile', 'visibile', riuscita ? 'visibile' : 'nascosto', 'visibile']);
      } finally { await chiudi(); }
    });
  }
});

describe('component states', () => {
  it('keeps an element with the hidden attribute undisplayed whatever its class shows', async () => {
    const { page, chiudi } = await banco.apri({ ambiente: amb(), ...RUN });
    try {
      await aVerso4(page);
      await aspettaChip(page, ['Fenduro pronto']);
      const display = (nascosto) => page.evaluate((nascosto) => ['azioni-fine', 'link-fine', 'secco'].map((id) => {
        const el = document.getElementById(id);
        el.hidden = nascosto;
        return getComputedStyle(el).display;
      }), nascosto);
      // Shown, each takes its class's display...
      assert.deepEqual(await display(false), ['flex', 'flex', 'block']);
      // ...and hidden, none of them shows.
      assert.deepEqual(await display(true), ['none', 'none', 'none']);
    } finally { await chiudi(); }
  });

  it('lifts an enabled primary button on hover but not a disabled one', async () => {
    const { page, chiudi } = await banco.apri({ ambiente: amb(), ...RUN, prepara_cartella: { sospeso: true } });
    // Hovered, or not, and every transition of the button and its sheen over.
    const posa = async (sel, sopra) => {
      if (sopra) await page.hover(sel, { force: true });
      else await page.mouse.move(5, 5);
      await page.waitForFunction(([s, h]) => document.querySelector(s).matches(':hover') === h, [sel, sopra]);
      await aspettaQuiete(page, sel);
      return page.evaluate((s) => {
        const b = document.querySelector(s);
        return { disabilitato: b.disabled, alzato: getComputedStyle(b).transform, lama: getComputedStyle(b, '::before').transform };
      }, sel);
    };
    try {
      await aspettaChip(page, ['Motore pronto']);
      await posa('#btn-avanti', false);
      const abilitato = await posa('#btn-avanti', true);
      assert.equal(abilitato.disabilitato, false);
      assert.equal(abilitato.alzato, 'matrix(1, 0, 0, 1, 0, -1)');
      // During the run "Chiudi" is disabled: no rise and the sheen stays outside.
      for (const n of [2, 3]) {
        await page.click('#btn-avanti');
        await aspettaPasso(page, n);
      }
      await page.fill('#nome', 'Anna Rossi');
      await page.click('#btn-avanti');
      await aspettaChip(page, ['Installazione in corso']);
      await posa('#btn-avanti', false);
      const spento = await posa('#btn-avanti', true);
      assert.equal(spento.disabilitato, true);
      assert.equal(spento.alzato, 'none');
      const riposo = await posa('#btn-avanti', false);
      assert.equal(spento.lama, riposo.lama);
      assert.notEqual(abilitato.lama, riposo.lama);
    } finally { await chiudi(); }
  });

  it('cuts a long install line to one line with an ellipsis, the seconds beside it', async () => {
    const { page, chiudi } = await banco.apri({
      ambiente: amb({ claude: null, login: null }), installa_claude: { sospeso: true },
    });
    try {
      await aspettaChip(page, ['Motore da completare']);
      // The screen slides in: measured while it moves, the seconds (flush
      // with the row's right edge) can come out a fraction of a pixel past it.
      await aspettaQuiete(page);
      await page.click('#btn-installa-claude');
      await page.waitForFunction(() => window.__prova.ascoltatori() === 1);
      const misura = () => page.evaluate(() => {
        const riga = document.getElementById('riga-claude');
        const d = riga.querySelector('.dettaglio');
        const t = riga.querySelector('.tempo').getBoundingClientRect();
        const r = riga.getBoundingClientRect();
        return {
          testo: d.textContent, altezzaRiga: Math.round(r.height), tagliata: d.scrollWidth > d.clientWidth,
          puntini: getComputedStyle(d).textOverflow, tempoDentro: t.width > 0 && t.left >= r.left && t.right <= r.right,
        };
      });
      await page.evaluate(() => window.__prova.emetti('Scarico'));
      await page.waitForFunction(() => document.querySelector('#riga-claude .dettaglio').textContent === 'Scarico');
      const corta = await misura();
      const lunga = 'Installo Claude Code nella cartella ' + '/molto/lunga'.repeat(30);
      await page.evaluate((l) => window.__prova.emetti(l), lunga);
      await page.waitForFunction((l) => document.querySelector('#riga-claude .dettaglio').textContent === l, lunga);
      assert.deepEqual(await misura(), { ...corta, testo: lunga, tagliata: true, puntini: 'ellipsis' });
      assert.equal(corta.tagliata, false);
      assert.ok(corta.tempoDentro);
    } finally { await chiudi(); }
  });

  it('draws the progress ring at offset 352 over 60% of the circle, clockwise from 12 o\'clock', async () => {
    const { page, chiudi } = await banco.apri({ ambiente: { sospeso: true } });
    try {
      // Only the ring on a black page, already at its end value.
      await page.addStyleTag({ content: `
        .cielo, .app > :not(.scena), .pannello, .anello, .satellite, .nucleo, .orbita-eti { visibility: hidden !important; }
        body { background: #000 !important; }
        * { animation: none !important; transition: none !important; }` });
      await page.evaluate(() => { document.getElementById('progresso').style.strokeDashoffset = '352'; });
      const box = await page.locator('.orbita-disegno').boundingBox();
      const png = leggiPng(await page.screenshot({ clip: box }));
      const scala = box.width / 320;
      const coperto = (gradi) => {
        const a = (gradi - 90) * Math.PI / 180;
        const [r, g, b] = png.pixel(Math.round((160 + 140 * Math.cos(a)) * scala), Math.round((160 + 140 * Math.sin(a)) * scala));
        return r > 120 && r > b + 60 && g > 40;
      };
      const gradi = [...Array(360).keys()];
      const frazione = gradi.filter(coperto).length / 360;
      assert.ok(Math.abs(frazione - 0.6) < 0.03, 'frazione coperta ' + frazione);
      assert.deepEqual([5, 100, 200, 230, 300, 355].map(coperto), [true, true, true, false, false, false]);
    } finally { await chiudi(); }
  });
});

describe('fonts', () => {
  it('loads all eight faces from the page\'s own fonts folder', async () => {
    const { page, risposte, chiudi } = await banco.apri({ ambiente: amb() });
    try {
      const stati = await page.evaluate(async () => {
        await Promise.all([...document.fonts].map((f) => f.load().catch(() => {})));
        return [...document.fonts].map((f) => [f.family.replace(/"/g, ''), f.weight, f.style, f.status].join(' '));
      });
      assert.deepEqual(stati.sort(), [
        'Caveat 600 normal loaded', 'Lato 400 italic loaded', 'Lato 400 normal loaded', 'Lato 700 normal loaded',
        'Poppins 400 normal loaded', 'Poppins 500 normal loaded', 'Poppins 600 normal loaded', 'Poppins 700 normal loaded',
      ]);
      const caricati = risposte.filter((r) => r.url.endsWith('.woff2'))
        .map((r) => [new URL(r.url).pathname, r.stato]).sort();
      assert.deepEqual(caricati, Object.keys(FACCE).map((n) => ['/fonts/' + n + '.woff2', 200]).sort());
    } finally { await chiudi(); }
  });
});
