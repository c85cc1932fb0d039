// The wizard frame: document, start-up sequence, step switching, keyboard.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  apriBanco, amb, controlla, chiamate, nomiChiamate, aspettaPasso, aspettaControllo, aspettaFineRun, aspettaRisposte, istantanea,
} from './banco.mjs';

let banco;
before(async () => { banco = await apriBanco(); });
after(async () => { await banco?.chiudi(); });

// A Mac with everything, so that the engine check settles on "Motore pronto".
const NORMALE = { ambiente: amb() };

describe('the document', () => {
  it('is the built page with every setting filled in and nothing inline', () => {
    const html = fs.readFileSync(path.join(banco.dir, 'index.html'), 'utf8');
    const js = fs.readFileSync(path.join(banco.dir, 'main.js'), 'utf8');
    assert.doesNotMatch(html + js, /@FQ_[A-Z_]+@/);
    assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/i, 'inline script');
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'inline event handler');
    assert.doesNotMatch(html, /<a[\s>]/i, 'link element');
    assert.doesNotMatch(js, /\b(fetch|XMLHttpRequest|WebSocket|EventSource|alert|confirm|sendBeacon)\s*\(/);
    const s = banco.impostazioni;
    assert.ok(html.includes('trovi le istruzioni su ' + s.FQ_SITE_HOST + '.'));
    assert.ok(html.includes('data-link="' + s.FQ_THANKS_URL + '">Istruzioni: ' + s.FQ_THANKS_LABEL + '<'));
    assert.ok(html.includes('data-link="mailto:' + s.FQ_SUPPORT_EMAIL + '?subject=Fenduro%20QUARN%3A%20installazione"'));
    assert.ok(html.includes('>Serve una mano? ' + s.FQ_SUPPORT_EMAIL + '<'));
  });

  it('loads the fonts sheet, then the styles, then the deferred script, and shows the markup state', async () => {
    // ambiente held: the page stays as the markup left it.
    const { page } = await banco.apri({ ambiente: { sospeso: true } });
    const testa = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      titolo: document.title,
      fogli: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')),
      script: [...document.scripts].map((s) => [s.getAttribute('src'), s.defer]),
      viewport: document.querySelector('meta[name=viewport]').content,
      nascosti: [...document.querySelectorAll('[hidden]')].map((e) => e.id || e.className),
      sezioni: [...document.querySelectorAll('section.schermata')].map((s) => s.dataset.passo),
    }));
    assert.deepEqual(testa, {
      lang: 'it',
      titolo: 'Fenduro QUARN',
      fogli: ['fonts/fonts.css', 'styles.css'],
      script: [['main.js', true]],
      viewport: 'width=device-width, initial-scale=1',
      nascosti: ['bentornato-motivo', 'bentornato-motore', 'btn-bentornato-cerca', 'bentornato-primavolta', 'tempo', 'claude-macos', 'claude-consiglio',
        'nota-accesso', 'link-motore', 'cartella-verifica', 'fine-ritorno', 'fine-consiglio', 'fine-segnala', 'azioni-fine', 'btn-fine-motore',
        'fine-primavolta', 'link-fine', 'fine-esito', 'secco'],
      sezioni: ['0', '1', '2', '3', '4'],
    });
    await controlla(page, {
      attive: [1], binario: ['attivo', '', '', ''], nucleo: '01', orbitaEti: 'controllo del motore',
      contatore: 'Passo 1 di 4', chip: 'stato-chip', chipTesto: 'Installazione guidata', versione: '', avantiTesto: 'Avanti',
      node: { spia: 'spia', dettaglio: '' },
    });
  });
});

describe('start-up', () => {
  it('with ambiente failing shows no version and no badge and lands on screen 1', async () => {
    const { page, errori } = await banco.apri({ ambiente: { err: 'rotto' } });
    await aspettaControllo(page);
    await controlla(page, {
      attive: [1], versione: '', secco: true, indietro: true,
      chip: 'stato-chip errore', chipTesto: 'Controllo non riuscito',
      claudeEsito: { testo: 'Controllo non riuscito: rotto', classe: 'aiuto errore' },
      node: { spia: 'spia attesa', dettaglio: 'controllo...' },
    });
    assert.deepEqual(await nomiChiamate(page), ['ambiente', 'leggi_ricordo', 'ambiente']);
    assert.deepEqual(errori(), []);
  });

  it('shows the version, and the badge only in dry-run mode', async () => {
    for (const [secco, versione] of [[false, 'v0.1.1'], [true, 'v0.1.1 · a secco']]) {
      const { page } = await banco.apri({ ambiente: amb({ secco }) });
      await aspettaControllo(page);
      await controlla(page, { versione, secco: !secco }, 'secco ' + secco);
    }
  });

  // [secco, passo_iniziale, screen shown]
  const AVVII = [
    [true, 0, 1], [true, null, 1], [true, 3, 3], [true, 9, 4], [true, 2, 2],
    [false, 3, 1], [false, 9, 1], [false, 4, 1],
  ];
  for (const [secco, iniziale, atteso] of AVVII) {
    it(`passo_iniziale ${iniziale} ${secco ? 'in' : 'outside'} dry-run mode starts on screen ${atteso}`, async () => {
      const scenario = {
        ambiente: amb({ secco, passo_iniziale: iniziale, cartella_proposta: '/Users/prova/Casa' }),
        prepara_cartella: { ok: [] }, motore_kit: { ok: 'kit' }, questo_mac: { ok: 'mac' },
        esegui_kit: { ok: { codice: 0, testo: '' } },
      };
      const { page } = await banco.apri(scenario);
      await aspettaPasso(page, atteso);
      if (atteso === 4) await aspettaFineRun(page);
      const nome = atteso > 1 ? 'Prova' : '';
      await controlla(page, { attive: [atteso], nome, contatore: `Passo ${atteso} di 4` });
      if (atteso === 3) await controlla(page, { cartella: '/Users/prova/Casa' });
    });
  }

  it('passo_iniziale 4 runs the installation at once with "Prova" and the proposed folder', async () => {
    const { page } = await banco.apri({
      ambiente: amb({ secco: true, passo_iniziale: 4, cartella_proposta: '/Users/prova/Casa' }),
      prepara_cartella: { ok: ['creata'] }, motore_kit: { ok: 'kit' }, questo_mac: { ok: 'mac' },
      esegui_kit: { ok: { codice: 0, testo: 'ok' } },
    });
    await aspettaFineRun(page);
    const c = await chiamate(page);
    assert.deepEqual(c.map((x) => x.nome), ['ambiente', 'prepara_cartella', 'motore_kit', 'questo_mac', 'esegui_kit', 'salva_ricordo']);
    assert.deepEqual(c[1].argomenti, { cartella: '/Users/prova/Casa', nome: 'Prova', telegram: 'dopo' });
    // The folder field is filled only when screen 3 is shown.
    await controlla(page, { cartella: '', nome: 'Prova', chipTesto: 'Fenduro pronto', binario: ['fatto', 'saltato', 'fatto', 'attivo'] });
  });
});

describe('step switching', () => {
  it('keeps rail, light, orbit, progress, counter and buttons in step with the screen', async () => {
    const { page } = await banco.apri({ ...NORMALE, scegli_cartella: { ok: null } });
    await aspettaControllo(page);
    const visti = [];
    const leggi = async () => {
      const s = await istantanea(page);
      visti.push([s.attive[0], s.binario.join('|'), s.luce, s.nucleo, s.orbitaEti, s.offset, s.contatore, s.indietro, s.avantiTesto, s.avanti]);
    };
    await leggi();
    await page.click('#btn-avanti');
    await aspettaPasso(page, 2);
    await leggi();
    await page.click('#btn-avanti');
    await aspettaPasso(page, 3);
    await leggi();
    await page.click('#btn-indietro');
    await aspettaPasso(page, 2);
    await leggi();
    await page.click('#btn-tg-dopo');
    await aspettaPasso(page, 3);
    await leggi();
    assert.deepEqual(visti, [
      [1, 'attivo|||', '0%', '01', 'controllo del motore', '880', 'Passo 1 di 4', true, 'Avanti', false],
      [2, 'fatto|attivo||', '25%', '02', 'collegamento al telefono', '704', 'Passo 2 di 4', false, 'Avanti', false],
      [3, 'fatto|saltato|attivo|', '50%', '03', 'scelta della casa', '528', 'Passo 3 di 4', false, 'Avanti', false],
      [2, 'fatto|attivo||', '25%', '02', 'collegamento al telefono', '704', 'Passo 2 di 4', false, 'Avanti', false],
      [3, 'fatto|saltato|attivo|', '50%', '03', 'scelta della casa', '528', 'Passo 3 di 4', false, 'Avanti', false],
    ]);
  });

  it('marks the panel as leaving for at least 200 ms, then swaps the screen at once', async () => {
    const { page } = await banco.apri(NORMALE);
    await aspettaControllo(page);
    // Every change of the panel's class or of the active screen, with its time.
    const visti = await page.evaluate(() => new Promise((fine) => {
      const p = document.getElementById('pannello');
      const attiva = () => document.querySelector('.schermata.attiva').dataset.passo;
      const visti = [];
      const t0 = performance.now();
      const nota = () => visti.push([Math.round(performance.now() - t0), p.classList.contains('esce'), attiva()]);
      new MutationObserver(() => {
        nota();
        if (!p.classList.contains('esce')) fine(visti);
      }).observe(p, { attributes: true, attributeFilter: ['class'], subtree: true });
      document.getElementById('btn-avanti').click();
    }));
    assert.deepEqual(visti.map(([, esce, passo]) => [esce, passo]), [[true, '1'], [false, '2']]);
    assert.ok(visti[1][0] >= 199, 'the swap came after ' + visti[1][0] + ' ms');
  });

  it('going back to screen 1 checks the engine again; the back button is off on screen 1', async () => {
    const { page } = await banco.apri(NORMALE);
    await aspettaControllo(page);
    await page.click('#btn-avanti');
    await aspettaPasso(page, 2);
    await page.click('#btn-indietro');
    await aspettaPasso(page, 1);
    await aspettaControllo(page);
    await controlla(page, { indietro: true, chipTesto: 'Motore pronto' });
    assert.deepEqual(await nomiChiamate(page), ['ambiente', 'leggi_ricordo', 'ambiente', 'ambiente']);
  });

  it('a switch asked for during the 200 ms swap replaces the pending one', async () => {
    // Screen 3 -> Avanti -> Indietro at once: screen 4 is never applied, so no run starts,
    // and screen 3 is applied again (its entry action runs).
    const { page } = await banco.apri({
      ambiente: amb({ secco: true, passo_iniziale: 3 }),
      prepara_cartella: { ok: [] },
    });
    await aspettaPasso(page, 3);
    // "Avanti" waits for the folder check; "Indietro" comes as soon as the
    // swap to screen 4 has begun.
    await page.evaluate(() => new Promise((fatto) => {
      const pannello = document.getElementById('pannello');
      new MutationObserver((_, o) => {
        if (!pannello.classList.contains('esce')) return;
        o.disconnect();
        document.getElementById('btn-indietro').click();
        fatto();
      }).observe(pannello, { attributes: true });
      document.getElementById('btn-avanti').click();
    }));
    await page.evaluate(() => document.getElementById('stato-chip-testo').textContent = '');
    // Screen 3's entry action writes the chip again once it is applied.
    await page.waitForFunction(() => document.getElementById('stato-chip-testo').textContent === 'Scelta della casa');
    await controlla(page, { attive: [3], esce: false, contatore: 'Passo 3 di 4', avantiTesto: 'Avanti' });
    assert.ok(!(await nomiChiamate(page)).includes('prepara_cartella'));
  });
});

describe('the focus after a switch', () => {
  it('lands on the new screen\'s heading at once, never on a control of the screen just left', async () => {
    const { page } = await banco.apri({ ambiente: amb() });
    await aspettaControllo(page);
    await page.click('#btn-avanti');
    await aspettaPasso(page, 2);
    // Where the focus is as soon as screen 3 is applied, and once it settles.
    const fuoco = await page.evaluate(() => new Promise((fatto) => {
      const sezione = document.querySelector('.schermata[data-passo="3"]');
      new MutationObserver((_, o) => {
        if (!sezione.classList.contains('attiva')) return;
        o.disconnect();
        const a = document.activeElement;
        fatto([a.id || a.className, a.closest('.schermata')?.dataset.passo ?? null, a.getClientRects().length > 0]);
      }).observe(sezione, { attributes: true });
      document.getElementById('btn-tg-dopo').click();
    }));
    assert.deepEqual(fuoco, ['titolo', '3', true]);
    await aspettaPasso(page, 3);
  });
});

describe('a double click never skips a screen', () => {
  // Forward presses during the 200 ms swap are ignored: a double click (or
  // Enter pressed twice) moves one screen, and from screen 3 it starts the
  // run instead of closing the window from screen 4.
  const RUN = {
    prepara_cartella: { ok: ['fatta'] }, motore_kit: { ok: 'kit' }, questo_mac: { ok: 'mac' },
    esegui_kit: { ok: { codice: 0, testo: 'ok' } },
  };
  const DOPPI = [
    ['"Avanti" on screen 1', 1, async (page) => page.dblclick('#btn-avanti'), 2],
    ['"Avanti" on screen 2', 2, async (page) => page.dblclick('#btn-avanti'), 3],
    ['"Avanti" on screen 3', 3, async (page) => page.dblclick('#btn-avanti'), 4],
    ['Enter twice in the name field', 3, async (page) => {
      await page.focus('#nome');
      await page.keyboard.press('Enter');
      await page.keyboard.press('Enter');
    }, 4],
  ];
  for (const [nome, da, premi, arrivo] of DOPPI) {
    it(`${nome} moves to screen ${arrivo} only`, async () => {
      const { page } = await banco.apri({ ambiente: amb({ secco: true, passo_iniziale: da }), ...RUN });
      await aspettaPasso(page, da);
      if (da === 1) await aspettaControllo(page);
      // A folder already there, so that a press landing on screen 3 would go on.
      await page.evaluate(() => { document.getElementById('cartella').value = '/Users/prova/Casa'; });
      await premi(page);
      await aspettaPasso(page, arrivo);
      if (arrivo === 4) await aspettaFineRun(page);
      await aspettaRisposte(page);
      await controlla(page, { attive: [arrivo], esce: false });
      assert.ok(!(await nomiChiamate(page)).includes('chiudi'), 'the window was asked to close');
    });
  }

  it('"Chiudi" after the run still closes with one click', async () => {
    const { page } = await banco.apri({ ambiente: amb({ secco: true, passo_iniziale: 4 }), ...RUN });
    await aspettaFineRun(page);
    await page.click('#btn-avanti');
    assert.deepEqual((await nomiChiamate(page)).filter((n) => n === 'chiudi'), ['chiudi']);
  });
});

describe('focus', () => {
  it('follows the screen: its heading, or on screen 3 the name field', async () => {
    const { page } = await banco.apri({ ...NORMALE, prepara_cartella: { sospeso: true } });
    await aspettaControllo(page);
    await controlla(page, { fuocoTitolo: '1' });
    await page.click('#btn-avanti');
    await aspettaPasso(page, 2);
    await controlla(page, { fuocoTitolo: '2' });
    await page.click('#btn-avanti');
    await aspettaPasso(page, 3);
    await page.fill('#nome', 'Ada');
    // "Avanti" is switched off by the run: the focus must not be lost with it.
    await page.click('#btn-avanti');
    await aspettaPasso(page, 4);
    await controlla(page, { fuocoTitolo: '4', avanti: true });
  });
});

describe('keyboard', () => {
  it('Enter on a focused button presses that button and does not move forward', async () => {
    const { page } = await banco.apri(NORMALE);
    await aspettaControllo(page);
    await page.focus('#btn-ricontrolla');
    await page.keyboard.press('Enter');
    await aspettaRisposte(page);
    // A forward action would have marked the panel as leaving at once.
    await controlla(page, { attive: [1], esce: false, chipTesto: 'Motore pronto' });
    assert.deepEqual(await nomiChiamate(page), ['ambiente', 'leggi_ricordo', 'ambiente', 'ambiente']);
  });

  it('Enter outside a button moves forward', async () => {
    const { page } = await banco.apri(NORMALE);
    await aspettaControllo(page);
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Enter');
    await aspettaPasso(page, 2);
  });

  it('Enter on the journal, which takes the focus to be scrolled, does not close the window', async () => {
    const { page } = await banco.apri({
      ambiente: amb({ secco: true, passo_iniziale: 4 }),
      prepara_cartella: { ok: [] }, motore_kit: { ok: 'kit' }, questo_mac: { ok: 'mac' },
      esegui_kit: { err: 'guasto' },
    });
    await aspettaFineRun(page);
    await page.focus('#registro');
    await page.keyboard.press('Enter');
    await aspettaRisposte(page);
    assert.ok(!(await nomiChiamate(page)).includes('chiudi'));
  });

  it('Enter on "Dettagli tecnici" opens the pane and stays on the screen', async () => {
    const { page } = await banco.apri({
      ambiente: amb({ secco: true, passo_iniziale: 4 }),
      prepara_cartella: { ok: [] }, motore_kit: { ok: 'kit' }, questo_mac: { ok: 'mac' },
      esegui_kit: { ok: { codice: 0, testo: '' } },
    });
    await aspettaFineRun(page);
    await controlla(page, { dettagli: false });
    await page.focus('.dettagli > summary');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.dettagli').open);
    await controlla(page, { attive: [4], esce: false });
    assert.ok(!(await nomiChiamate(page)).includes('chiudi'));
  });
});
