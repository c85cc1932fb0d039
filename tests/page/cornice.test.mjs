// The wizard frame: document, start-up sequence, step switching, keyboard.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  apriBanco, amb, controlla, chiamate, nomiChiamate, aspettaPasso, aspettaControllo, aspettaFineRun, attesa, istantanea,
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
      nascosti: [...document.querySelectorAll('[hidden]')].map((e) => e.id),
      sezioni: [...document.querySelectorAll('section.schermata')].map((s) => s.dataset.passo),
    }));
    assert.deepEqual(testa, {
      lang: 'it',
      titolo: 'Fenduro QUARN',
      fogli: ['fonts/fonts.css', 'styles.css'],
      script: [['main.js', true]],
      viewport: 'width=device-width, initial-scale=1',
      nascosti: ['azioni-fine', 'link-fine', 'secco'],
      sezioni: ['1', '2', '3', '4'],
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
    assert.deepEqual(await nomiChiamate(page), ['ambiente', 'ambiente']);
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
      await attesa(120);
      const nome = atteso > 1 ? 'Prova' : '';
      await controlla(page, { attive: [atteso], nome, contatore: `Passo ${atteso} di 4` });
      if (atteso === 3) await controlla(page, { cartella: '/Users/prova/Casa', fuoco: 'nome' });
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
    assert.deepEqual(c.map((x) => x.nome), ['ambiente', 'prepara_cartella', 'motore_kit', 'questo_mac', 'esegui_kit']);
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

  it('marks the panel as leaving for 200 ms before the swap', async () => {
    const { page } = await banco.apri(NORMALE);
    await aspettaControllo(page);
    const dopo = await page.evaluate(async () => {
      document.getElementById('btn-avanti').click();
      const p = document.getElementById('pannello');
      const subito = [p.classList.contains('esce'), document.querySelector('.schermata.attiva').dataset.passo];
      await new Promise((r) => setTimeout(r, 120));
      const meta = [p.classList.contains('esce'), document.querySelector('.schermata.attiva').dataset.passo];
      await new Promise((r) => setTimeout(r, 200));
      return [subito, meta, [p.classList.contains('esce'), document.querySelector('.schermata.attiva').dataset.passo]];
    });
    assert.deepEqual(dopo, [[true, '1'], [true, '1'], [false, '2']]);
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
    assert.deepEqual(await nomiChiamate(page), ['ambiente', 'ambiente', 'ambiente']);
  });

  it('a switch asked for during the 200 ms swap replaces the pending one', async () => {
    // Screen 3 -> Avanti -> Indietro at once: screen 4 is never applied, so no run starts,
    // and screen 3 is applied again (its entry action runs).
    const { page } = await banco.apri({
      ambiente: amb({ secco: true, passo_iniziale: 3 }),
      prepara_cartella: { ok: [] },
    });
    await aspettaPasso(page, 3);
    await page.evaluate(() => {
      document.getElementById('btn-avanti').click();
      document.getElementById('btn-indietro').click();
    });
    await page.evaluate(() => document.getElementById('stato-chip-testo').textContent = '');
    await attesa(350);
    await controlla(page, { attive: [3], contatore: 'Passo 3 di 4', chipTesto: 'Scelta della casa', avantiTesto: 'Avanti' });
    assert.ok(!(await nomiChiamate(page)).includes('prepara_cartella'));
  });
});

describe('keyboard', () => {
  it('Enter on a focused button presses that button and does not move forward', async () => {
    const { page } = await banco.apri(NORMALE);
    await aspettaControllo(page);
    await page.focus('#btn-ricontrolla');
    await page.keyboard.press('Enter');
    await aspettaControllo(page);
    await attesa(250);
    await controlla(page, { attive: [1] });
    assert.deepEqual(await nomiChiamate(page), ['ambiente', 'ambiente', 'ambiente']);
  });

  it('Enter outside a button moves forward', async () => {
    const { page } = await banco.apri(NORMALE);
    await aspettaControllo(page);
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Enter');
    await aspettaPasso(page, 2);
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
    await attesa(100);
    await controlla(page, { dettagli: true, attive: [4] });
    assert.ok(!(await nomiChiamate(page)).includes('chiudi'));
  });
});
