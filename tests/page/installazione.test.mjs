// Screen 4: the installation run, its outcome, the end buttons and help links.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  apriBanco, amb, controlla, chiamate, nomiChiamate, aspettaPasso, avantiFino, aspettaControllo, aspettaFineRun, aspettaRisposte,
} from './banco.mjs';

let banco;
before(async () => { banco = await apriBanco(); });
after(async () => { await banco?.chiudi(); });

const CARTELLA = '/Users/prova/Fenduro';
const RIUSCITA = {
  prepara_cartella: { ok: ['Cartella creata: ' + CARTELLA, 'CLAUDE.md: scritto il tuo nome'] },
  motore_kit: { ok: 'https://kit.fenduro.example' },
  questo_mac: { ok: 'Questo Mac: Apple Silicon (arm64), Node v22.12.0 incorporato' },
  esegui_kit: { ok: { codice: 0, testo: '\n  Kit: tutto in ordine  \n' } },
};
const INIZIO_REGISTRO = [
  'Preparo la cartella ' + CARTELLA,
  'Cartella creata: ' + CARTELLA,
  'CLAUDE.md: scritto il tuo nome',
];

// Dry-run start straight on screen 4: the run starts at once with "Prova".
const subito = (altro = {}, campi = {}) => banco.apri({ ambiente: amb({ secco: true, passo_iniziale: 4, ...campi }), ...RIUSCITA, ...altro });

function statoFallito() {
  return {
    offset: '220', compiti: undefined,
    occhiello: '04Un intoppo', titolo: 'Qualcosa<br><em>non è andato.</em>',
    sotto: 'Nessun danno: torna indietro e riprova. Se si ripete, scrivi a ' + banco.impostazioni.FQ_SUPPORT_EMAIL
      + ' con i dettagli tecnici qui sotto.',
    linkFine: false, azioniFine: true, dettagli: true, orbitaEti: 'fermo', orbitaPronto: false, nucleo: '04',
    chip: 'stato-chip errore', chipTesto: 'Serve una mano', indietro: false, avanti: false, avantiTesto: 'Chiudi',
  };
}

const STATO_RIUSCITO = {
  offset: '0', compiti: ['fatto', 'fatto'],
  occhiello: '04Fatto', titolo: 'Il tuo Fenduro<br><em>è pronto.</em>',
  sotto: 'Si apre nella sua cartella con "Apri il Fenduro". Telegram lo colleghi quando arriva il Fenduro ospitato: intanto lavora dal Mac.',
  linkFine: false, azioniFine: false, dettagli: false, orbitaEti: 'pronto', orbitaPronto: true, nucleo: 'OK',
  chip: 'stato-chip', chipTesto: 'Fenduro pronto', indietro: true, avanti: false, avantiTesto: 'Chiudi', contatore: 'Passo 4 di 4',
};

describe('the run', () => {
  it('calls the commands in order and ends in the success state', async () => {
    const { page } = await subito();
    await aspettaFineRun(page);
    const c = await chiamate(page);
    assert.deepEqual(c, [
      { nome: 'ambiente' },
      { nome: 'prepara_cartella', argomenti: { cartella: CARTELLA, nome: 'Prova', telegram: 'dopo' } },
      { nome: 'motore_kit', argomenti: { cartella: CARTELLA } },
      { nome: 'questo_mac' },
      { nome: 'esegui_kit', argomenti: { cartella: CARTELLA, argomenti: ['stato'] } },
      { nome: 'salva_ricordo', argomenti: { cartella: CARTELLA, nome: 'Prova' } },
    ]);
    await controlla(page, {
      ...STATO_RIUSCITO,
      registro: [...INIZIO_REGISTRO, 'Motore del Kit: https://kit.fenduro.example',
        'Questo Mac: Apple Silicon (arm64), Node v22.12.0 incorporato', 'Controllo finale...', 'Kit: tutto in ordine'].join('\n'),
    });
  });

  it('shows its progress while the commands run, with both footer buttons off', async () => {
    const { page } = await subito({
      prepara_cartella: { sospeso: true, ok: ['ok'] },
      esegui_kit: { sospeso: true, ok: { codice: 0, testo: 'fine' } },
    });
    await page.waitForFunction(() => window.__prova.sospese().includes('prepara_cartella'));
    await controlla(page, {
      attive: [4], compiti: ['corso', ''], offset: '792', orbitaEti: 'preparo la cartella',
      chip: 'stato-chip lavoro', chipTesto: 'Installazione in corso', indietro: true, avanti: true, avantiTesto: 'Chiudi',
      registro: 'Preparo la cartella ' + CARTELLA, linkFine: true, azioniFine: true,
      occhiello: '04Un minuto', titolo: 'Sto preparando<br><em>il tuo Fenduro.</em>',
    });
    // Enter does nothing while the run is under way.
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Enter');
    await page.evaluate(() => window.__prova.rilascia('prepara_cartella'));
    await page.waitForFunction(() => window.__prova.sospese().includes('esegui_kit'));
    await controlla(page, { compiti: ['fatto', 'corso'], offset: '220', orbitaEti: 'primo controllo', indietro: true, avanti: true });
    assert.ok(!(await nomiChiamate(page)).includes('chiudi'));
    await page.evaluate(() => window.__prova.rilascia('esegui_kit'));
    await aspettaFineRun(page);
  });

  // Failures: [name, answers changed, tasks, journal after the folder lines, succeeded]
  const FINALI = [
    ['prepara_cartella refused', { prepara_cartella: { err: 'La cartella esiste ed è un file.' } },
      ['errore', ''], ['Preparo la cartella ' + CARTELLA, 'ERRORE: La cartella esiste ed è un file.'], false],
    ['esegui_kit rejected', { esegui_kit: { err: 'kit.mjs non trovato' } },
      ['fatto', 'errore'], [...INIZIO_REGISTRO, 'Motore del Kit: https://kit.fenduro.example',
        'Questo Mac: Apple Silicon (arm64), Node v22.12.0 incorporato', 'Controllo finale...', 'ERRORE: kit.mjs non trovato'], false],
    ['motore_kit and questo_mac rejected', { motore_kit: { err: 'kit.mjs senza timbro' }, questo_mac: { err: 'sysctl assente' } },
      ['fatto', 'fatto'], [...INIZIO_REGISTRO, 'Motore del Kit: kit.mjs senza timbro', 'Questo Mac: sysctl assente',
        'Controllo finale...', 'Kit: tutto in ordine'], true],
    ['non-zero codice', { esegui_kit: { ok: { codice: 3, testo: 'offline: server non raggiungibile\n' } } },
      ['fatto', 'fatto'], [...INIZIO_REGISTRO, 'Motore del Kit: https://kit.fenduro.example',
        'Questo Mac: Apple Silicon (arm64), Node v22.12.0 incorporato', 'Controllo finale...', 'offline: server non raggiungibile'], true],
    ['empty testo', { esegui_kit: { ok: { codice: 0, testo: '  \n' } } },
      ['fatto', 'fatto'], [...INIZIO_REGISTRO, 'Motore del Kit: https://kit.fenduro.example',
        'Questo Mac: Apple Silicon (arm64), Node v22.12.0 incorporato', 'Controllo finale...', ''], true],
  ];
  for (const [nome, risposte, compiti, registro, riuscito] of FINALI) {
    it(`${nome}: ${riuscito ? 'success' : 'failure'} state`, async () => {
      const { page } = await subito(risposte);
      await aspettaFineRun(page);
      const atteso = riuscito ? { ...STATO_RIUSCITO } : statoFallito();
      await controlla(page, { ...atteso, compiti, registro: registro.join('\n') });
      if (nome.startsWith('prepara')) assert.deepEqual(await nomiChiamate(page), ['ambiente', 'prepara_cartella']);
    });
  }

  it('after a failure, back and forward again gives a clean second run', async () => {
    const { page } = await banco.apri({
      ambiente: amb({ secco: true, passo_iniziale: 4 }),
      ...RIUSCITA,
      prepara_cartella: [{ err: 'disco pieno' }, { sospeso: true, ok: ['di nuovo'] }],
    });
    await aspettaFineRun(page);
    await page.click('#btn-indietro');
    await aspettaPasso(page, 3);
    await controlla(page, { binario: ['fatto', 'saltato', 'attivo', ''], cartella: CARTELLA, nome: 'Prova' });
    await page.click('#btn-avanti');
    await aspettaPasso(page, 4);
    await page.waitForFunction(() => window.__prova.sospese().includes('prepara_cartella'));
    await controlla(page, {
      registro: 'Preparo la cartella ' + CARTELLA, compiti: ['corso', ''], linkFine: true, azioniFine: true,
      occhiello: '04Un minuto', titolo: 'Sto preparando<br><em>il tuo Fenduro.</em>',
      sotto: 'Cartella, moduli, primo controllo. Resta a guardare.', chip: 'stato-chip lavoro', orbitaEti: 'preparo la cartella',
      nucleo: '04', indietro: true, avanti: true,
      dettagli: true, // a new run leaves the pane as the failure opened it
    });
    await page.evaluate(() => window.__prova.rilascia('prepara_cartella'));
    await aspettaFineRun(page);
    await controlla(page, { ...STATO_RIUSCITO, dettagli: true });
    assert.deepEqual((await nomiChiamate(page)).filter((n) => n === 'prepara_cartella').length, 2);
  });
});

describe('after the run', () => {
  it('success: "Indietro" cannot be pressed, "Chiudi" and Enter close the window through the page API', async () => {
    const { page, errori } = await subito({ chiudi: { err: 'non posso' } });
    await aspettaFineRun(page);
    await page.click('#btn-indietro', { force: true });
    await controlla(page, { attive: [4], esce: false, indietro: true });
    await page.click('#btn-avanti');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Enter');
    await aspettaRisposte(page);
    assert.deepEqual((await nomiChiamate(page)).filter((n) => n === 'chiudi').length, 2);
    assert.deepEqual(errori(), []);
    await controlla(page, { attive: [4], avanti: false });
  });

  it('end buttons and help links call the launchers with the folder and the settings\' targets', async () => {
    const s = banco.impostazioni;
    const mail = 'mailto:' + s.FQ_SUPPORT_EMAIL + '?subject=Fenduro%20QUARN%3A%20installazione';
    const { page } = await subito({
      apri_fenduro: [{ ok: null }, { err: 'Terminal assente' }],
      apri_cartella: { err: 'Finder assente' },
      apri_link: [{ ok: null }, { err: 'link non ammesso' }],
    });
    await aspettaFineRun(page);
    const prima = (await chiamate(page)).length;
    await page.click('#btn-apri-claude');
    await page.click('#btn-apri-claude');
    await page.click('#btn-apri-cartella');
    const link = page.locator('#link-fine [data-link]');
    assert.deepEqual(await link.allTextContents(), ['Istruzioni: ' + s.FQ_THANKS_LABEL, 'Serve una mano? ' + s.FQ_SUPPORT_EMAIL]);
    await link.nth(0).click();
    await link.nth(1).click();
    await page.waitForFunction((n) => window.__prova.chiamate.length === n, prima + 5);
    await aspettaRisposte(page);
    assert.deepEqual((await chiamate(page)).slice(prima), [
      { nome: 'apri_fenduro', argomenti: { cartella: CARTELLA } },
      { nome: 'apri_fenduro', argomenti: { cartella: CARTELLA } },
      { nome: 'apri_cartella', argomenti: { cartella: CARTELLA } },
      { nome: 'apri_link', argomenti: { url: s.FQ_THANKS_URL } },
      { nome: 'apri_link', argomenti: { url: mail } },
    ]);
    const righe = (await page.locator('#registro').textContent()).split('\n');
    assert.deepEqual(righe.slice(-3), [
      'Non riesco ad aprire: Terminal assente',
      'Non riesco ad aprire: Finder assente',
      'Non riesco ad aprire il link: link non ammesso',
    ]);
    await controlla(page, { ...STATO_RIUSCITO, attive: [4] });
  });

  // [auto, pane open after success]
  const DETTAGLI = [['dettagli', true], ['installa,dettagli', true], ['dettagli ', false], [null, false]];
  for (const [auto, aperto] of DETTAGLI) {
    it(`dry-run auto ${JSON.stringify(auto)}: journal pane ${aperto ? 'open at its top' : 'closed'}`, async () => {
      const lunghe = Array.from({ length: 40 }, (_, i) => 'riga ' + i);
      const { page } = await subito({ prepara_cartella: { sospeso: true, ok: lunghe } }, { auto });
      await page.waitForFunction(() => window.__prova.sospese().includes('prepara_cartella'));
      // A short journal box (the page's own stylesheet is not loaded), so that it scrolls.
      await page.addStyleTag({ content: '#registro { display: block; max-height: 60px; overflow: auto; }' });
      await page.evaluate(() => window.__prova.rilascia('prepara_cartella'));
      await controlla(page, { dettagli: aperto, chipTesto: 'Fenduro pronto' });
      if (aperto) await controlla(page, { registroScroll: 0 });
      else assert.ok(await page.evaluate(() => document.getElementById('registro').scrollTop > 0), 'the journal follows its end');
    });
  }

  it('the dettagli option is ignored outside dry-run mode', async () => {
    // Reached the normal way, through screens 1 to 3.
    const { page } = await banco.apri({ ambiente: amb({ auto: 'dettagli' }), ...RIUSCITA });
    await aspettaControllo(page);
    await avantiFino(page, 3);
    await page.fill('#nome', 'Ada');
    await page.click('#btn-avanti');
    await aspettaFineRun(page);
    await controlla(page, { dettagli: false, chipTesto: 'Fenduro pronto', binario: ['fatto', 'saltato', 'fatto', 'attivo'] });
  });
});

describe('a failed install in the technical details', () => {
  const ERRORE = 'curl: (6) Could not resolve host: claude.ai';
  // [answers of installa_claude in turn, the journal's tail after the run]
  const CASI = [
    ['kept, its last 2000 lines', [{ sospeso: true, err: ERRORE }],
      ['Installazione di Claude Code non riuscita: ' + ERRORE, ...Array.from({ length: 2000 }, (_, i) => 'riga ' + (i + 101))]],
    ['forgotten once an install succeeds', [{ sospeso: true, err: ERRORE }, { ok: 'Claude Code installato.' }],
      ['Controllo finale...', 'Kit: tutto in ordine']],
  ];
  for (const [nome, installa, coda] of CASI) {
    it(nome, async () => {
      const { page } = await banco.apri({
        ambiente: amb({ claude: null, login: null }), installa_claude: installa, ...RIUSCITA,
      });
      await aspettaControllo(page);
      await page.click('#btn-installa-claude');
      await page.waitForFunction(() => window.__prova.sospese().includes('installa_claude'));
      await page.evaluate(() => window.__prova.emetti(Array.from({ length: 2100 }, (_, i) => 'riga ' + (i + 1))));
      await page.evaluate(() => window.__prova.rilascia('installa_claude'));
      await page.waitForFunction(() => window.__prova.chiamate.length === 5);
      await aspettaRisposte(page);
      if (installa.length > 1) {
        await page.click('#btn-installa-claude');
        await page.waitForFunction(() => window.__prova.chiamate.length === 7);
        await aspettaRisposte(page);
      }
      await avantiFino(page, 3);
      await page.fill('#nome', 'Ada');
      await page.click('#btn-avanti');
      await aspettaFineRun(page);
      const righe = (await page.locator('#registro').textContent()).split('\n');
      assert.deepEqual(righe.slice(-coda.length), coda);
      assert.ok(righe.length < 2000 + 20, righe.length + ' lines');
      await controlla(page, { chipTesto: 'Fenduro pronto' });
    });
  }
});
