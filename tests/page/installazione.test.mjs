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
const PRIMA_VOLTA = 'La prima volta, nel Terminale, Claude Code ti chiede se ti fidi di questa cartella: rispondi di sì. '
  + 'Può anche aprire il browser per farti accedere al tuo account Claude.';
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
    // "ad" before a vowel, as Italian writes it.
    sotto: 'Nessun danno: torna indietro e riprova. Se si ripete, scrivi '
      + (/^[aeiou]/i.test(banco.impostazioni.FQ_SUPPORT_EMAIL) ? 'ad ' : 'a ') + banco.impostazioni.FQ_SUPPORT_EMAIL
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

  it('a failure of an end button or a help link shows beside them in Italian, and the next success takes it away', async () => {
    const TROVA = 'Il Finder non ha aperto la cartella: controlla che esista ancora e riprova.';
    const { page } = await subito({
      apri_fenduro: [{ err: 'Claude Code non trovato.' }, { ok: null }],
      apri_cartella: [{ err: TROVA + ' (open: The file /Users/prova/Fenduro does not exist.\nexit 1)' }, { ok: null }],
      apri_link: [{ err: 'Link non permesso.' }, { ok: null }],
    });
    await aspettaFineRun(page);
    await controlla(page, { fineEsito: null, finePrimavolta: PRIMA_VOLTA, bottoniFine: ['Apri il Fenduro', 'Apri la cartella'] });
    // [control, its sentence]
    const CONTROLLI = [['#btn-apri-claude', 'Claude Code non trovato.'], ['#btn-apri-cartella', TROVA],
      ['#link-fine [data-link^="http"]', 'Link non permesso.']];
    for (const [dove, frase] of CONTROLLI) {
      await page.click(dove);
      await page.waitForFunction(() => !document.getElementById('fine-esito').hidden);
      await controlla(page, { fineEsito: { testo: frase, classe: 'aiuto errore' } }, dove);
      await page.click(dove);
      await page.waitForFunction(() => document.getElementById('fine-esito').hidden);
    }
    // The journal keeps the whole message, the program's words included.
    const righe = (await page.locator('#registro').textContent()).split('\n');
    assert.deepEqual(righe.slice(-4), [
      'Non riesco ad aprire: Claude Code non trovato.',
      'Non riesco ad aprire: ' + TROVA + ' (open: The file /Users/prova/Fenduro does not exist.',
      'exit 1)',
      'Non riesco ad aprire il link: Link non permesso.',
    ]);
  });

  // [macOS version, where to allow Terminale]
  const AUTOMAZIONE = [
    ['15.2', 'Impostazioni di Sistema → Privacy e sicurezza → Automazione → Fenduro QUARN → Terminale'],
    ['12.7.6', 'Preferenze di Sistema → Sicurezza e privacy → Privacy → Automazione → Fenduro QUARN → Terminale'],
  ];
  for (const [macos, dove] of AUTOMAZIONE) {
    it(`"Apri il Fenduro" through the launcher on macOS ${macos}: said beside the button, with where to allow it`, async () => {
      const RISPOSTA = 'Terminale non ha accettato i comandi di Fenduro QUARN (Apple Events rifiutati): '
        + 'ho aperto al loro posto "Avvia il Fenduro.command" della cartella, che avvia il Fenduro.';
      const { page } = await subito({ apri_fenduro: { ok: RISPOSTA } }, { macos });
      await aspettaFineRun(page);
      await page.click('#btn-apri-claude');
      await page.waitForFunction(() => !document.getElementById('fine-esito').hidden);
      await controlla(page, { fineEsito: { testo: RISPOSTA + ' Per lasciarlo fare la prossima volta: ' + dove + '.', classe: 'aiuto' } });
      assert.equal((await page.locator('#registro').textContent()).split('\n').at(-1), 'Apri il Fenduro: ' + RISPOSTA);
    });
  }

  it('a first check that found something says so in plain words beside the success', async () => {
    const { page } = await subito({ esegui_kit: { ok: { codice: 1, testo: 'ok  Node.js\n\x1b[31mno\x1b[0m  CLAUDE.md non trovato\nDa sistemare: CLAUDE.md non trovato.\n' } } });
    await aspettaFineRun(page);
    await controlla(page, { chipTesto: 'Fenduro pronto', fineSegnala: 'Il primo controllo segnala: Da sistemare: CLAUDE.md non trovato.' });
    const { page: muto } = await subito({ esegui_kit: { ok: { codice: 2, testo: '' } } });
    await aspettaFineRun(muto);
    await controlla(muto, { fineSegnala: 'Il primo controllo segnala un problema (codice 2): i dettagli sono in "Dettagli tecnici".' });
  });

  it('without Claude Code the folder is ready, never the Fenduro; the way to install it, then the run again', async () => {
    const senza = amb({ secco: true, passo_iniziale: 4, claude: null, login: null });
    const { page } = await banco.apri({ ambiente: [senza, amb({ secco: true, passo_iniziale: 4 })], ...RIUSCITA });
    await aspettaFineRun(page);
    await controlla(page, {
      occhiello: '04Quasi fatto', titolo: 'La cartella<br><em>è pronta.</em>',
      sotto: 'Manca ancora Claude Code, il motore del Fenduro: installalo dal primo passo, poi torna qui e il Fenduro parte.',
      chipTesto: 'Motore da completare', orbitaPronto: false, nucleo: '04', finePrimavolta: null,
      bottoniFine: ['Installa Claude Code', 'Apri la cartella'], linkFine: false, indietro: false,
    });
    assert.ok((await nomiChiamate(page)).includes('salva_ricordo'), 'the folder is recorded all the same');
    await page.click('#btn-fine-motore');
    await aspettaPasso(page, 1);
    await aspettaControllo(page);
    await avantiFino(page, 4);
    await aspettaFineRun(page);
    await controlla(page, { ...STATO_RIUSCITO, bottoniFine: ['Apri il Fenduro', 'Apri la cartella'], finePrimavolta: PRIMA_VOLTA });
    assert.equal((await nomiChiamate(page)).filter((n) => n === 'prepara_cartella').length, 2);
  });

  it('after a failure Enter keeps the window and its explanation; "Chiudi" itself still closes', async () => {
    const { page } = await subito({ prepara_cartella: { err: 'disco pieno' } });
    await aspettaFineRun(page);
    await page.focus('#titolo-fine');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(100);
    assert.ok(!(await nomiChiamate(page)).includes('chiudi'));
    await controlla(page, { attive: [4], chipTesto: 'Serve una mano' });
    await page.click('#btn-avanti');
    await page.waitForFunction(() => window.__prova.chiamate.some((c) => c.nome === 'chiudi'));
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
  // [answers of installa_claude in turn, the journal's tail after the run,
  // the chip at the end: without Claude Code the run is not "ready"]
  const CASI = [
    ['kept, its last 2000 lines', [{ sospeso: true, err: ERRORE }],
      ['Installazione di Claude Code non riuscita: ' + ERRORE, ...Array.from({ length: 2000 }, (_, i) => 'riga ' + (i + 101))],
      'Motore da completare'],
    ['forgotten once an install succeeds', [{ sospeso: true, err: ERRORE }, { ok: 'Claude Code installato.' }],
      ['Controllo finale...', 'Kit: tutto in ordine'], 'Fenduro pronto'],
  ];
  for (const [nome, installa, coda, fine] of CASI) {
    it(nome, async () => {
      const senza = amb({ claude: null, login: null });
      const { page } = await banco.apri({
        ambiente: installa.length > 1 ? [senza, senza, senza, amb()] : senza, installa_claude: installa, ...RIUSCITA,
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
      await controlla(page, { chipTesto: fine });
    });
  }
});
