// Coming back: the record written after a successful run, the welcome shown
// at the next launch in its states, the setup again with the fields filled
// in, and the help message that carries what failed.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  apriBanco, amb, controlla, chiamate, nomiChiamate, aspettaPasso, avantiFino, aspettaControllo, aspettaFineRun, aspettaRisposte,
} from './banco.mjs';

let banco;
before(async () => { banco = await apriBanco(); });
after(async () => { await banco?.chiudi(); });

const CARTELLA = '/Users/prova/Il mio Fenduro';
const ricordo = (campi = {}) => ({
  ok: { cartella: CARTELLA, nome: 'Anna Rossi', versione_installer: '0.1.1', stato_cartella: 'pronta', ...campi },
});
const RUN = {
  prepara_cartella: { ok: ['Cartella pronta: /Users/prova/Fenduro', 'Impostazioni salvate.'] },
  motore_kit: { ok: 'https://kit.fenduro.example' },
  questo_mac: { ok: 'Questo Mac: Intel (x86_64) · Node v22.11.0 sistema (x64)' },
  esegui_kit: { ok: { codice: 0, testo: 'Kit: tutto in ordine' } },
};
const RITORNO = 'Quando riapri questa app, ti riporta dritto al tuo Fenduro.';
const MANCA = "Claude Code non c'è più su questo Mac: rifai l'installazione e lo rimettiamo noi.";

// The welcome, settled, for a scenario.
async function alBentornato(scenario) {
  const aperta = await banco.apri({ ambiente: amb(), leggi_ricordo: ricordo(), ...scenario });
  await aspettaPasso(aperta.page, 0);
  await aspettaRisposte(aperta.page);
  return aperta.page;
}

describe('the welcome back', () => {
  it('opens instead of screen 1 on the start-up report, with the name, the folder and three actions', async () => {
    const page = await alBentornato({});
    await controlla(page, {
      attive: [0],
      bentornato: {
        nome: 'Anna Rossi', cartella: CARTELLA, motore: null, esito: { testo: '', classe: 'aiuto' },
        azioni: ['*Apri il Fenduro', 'Apri la cartella', "Rifai l'installazione"],
      },
      fuocoTitolo: '0',
      binario: ['fatto', 'saltato', 'fatto', 'fatto'], luce: '75%',
      nucleo: 'OK', orbitaPronto: true, orbitaEti: 'bentornato', offset: '0',
      chip: 'stato-chip', chipTesto: 'Fenduro pronto',
      contatore: 'Già installato', indietro: true, avanti: false, avantiTesto: 'Chiudi',
    });
    // The start-up report is the engine check: no second one.
    assert.deepEqual(await nomiChiamate(page), ['ambiente', 'leggi_ricordo']);
  });

  it('opens the assistant and the folder recorded; a refusal shows on the welcome', async () => {
    const page = await alBentornato({ apri_fenduro: { ok: null }, apri_cartella: { err: 'Non posso installare in /usr.' } });
    await page.click('#btn-bentornato-apri');
    await page.click('#btn-bentornato-cartella');
    await page.waitForFunction(() => document.getElementById('bentornato-esito').textContent !== '');
    assert.deepEqual((await chiamate(page)).slice(2), [
      { nome: 'apri_fenduro', argomenti: { cartella: CARTELLA } },
      { nome: 'apri_cartella', argomenti: { cartella: CARTELLA } },
    ]);
    await controlla(page, {
      attive: [0],
      bentornato: {
        nome: 'Anna Rossi', cartella: CARTELLA, motore: null,
        esito: { testo: 'Non posso installare in /usr.', classe: 'aiuto errore' },
        azioni: ['*Apri il Fenduro', 'Apri la cartella', "Rifai l'installazione"],
      },
    });
  });

  it('with Claude Code gone, says so and makes the setup the main action', async () => {
    const page = await alBentornato({ ambiente: amb({ claude: null, login: null }) });
    await controlla(page, {
      attive: [0], chipTesto: 'Motore da completare',
      bentornato: {
        nome: 'Anna Rossi', cartella: CARTELLA, motore: MANCA, esito: { testo: '', classe: 'aiuto' },
        azioni: ["*Rifai l'installazione", 'Apri la cartella'],
      },
    });
  });

  it('with a record written before Claude Code was installed, says it is not installed yet', async () => {
    const page = await alBentornato({ ambiente: amb({ claude: null, login: null }), leggi_ricordo: ricordo({ claude_installato: false }) });
    await controlla(page, {
      bentornato: {
        nome: 'Anna Rossi', cartella: CARTELLA, esito: { testo: '', classe: 'aiuto' }, azioni: ["*Rifai l'installazione", 'Apri la cartella'],
        motore: "Claude Code non è ancora installato su questo Mac: rifai l'installazione e lo installiamo noi.",
      },
    });
  });

  it('a folder no longer where it was: named, found where it is now, and the record follows', async () => {
    const SPOSTATA = '/Users/prova/Documenti/Il mio Fenduro';
    const page = await alBentornato({
      leggi_ricordo: ricordo({ stato_cartella: 'mancante' }),
      scegli_cartella: [{ ok: '/Users/prova/Documenti' }, { ok: SPOSTATA }],
      controlla_cartella: { secondo: 'cartella', casi: { [SPOSTATA]: { ok: { stato: 'fenduro' } } }, altrimenti: { ok: { stato: 'altro' } } },
      apri_fenduro: { ok: null },
    });
    await controlla(page, {
      chipTesto: 'Cartella da ritrovare',
      bentornato: {
        nome: 'Anna Rossi', cartella: CARTELLA, motore: null, esito: { testo: '', classe: 'aiuto' },
        azioni: ["*Cerca dov'è ora", "Rifai l'installazione"],
      },
    });
    assert.equal(await page.textContent('#bentornato .titolo'), 'Ciao, Anna Rossi.Non trovo il tuo Fenduro.');
    assert.equal(await page.textContent('#bentornato .sotto'), `Non è più nella cartella ${CARTELLA}: forse l'hai spostata o le hai cambiato nome.`);

    // A folder that holds no prepared Fenduro is no answer; the record stays.
    await page.click('#btn-bentornato-cerca');
    await page.waitForFunction(() => document.getElementById('bentornato-esito').textContent !== '');
    await controlla(page, {
      bentornato: {
        nome: 'Anna Rossi', cartella: CARTELLA, motore: null, azioni: ["*Cerca dov'è ora", "Rifai l'installazione"],
        esito: { testo: "In Documenti non c'è il tuo Fenduro: scegli la cartella che avevi preparato, oppure rifai l'installazione.", classe: 'aiuto errore' },
      },
    });
    assert.ok(!(await nomiChiamate(page)).includes('salva_ricordo'));

    await page.click('#btn-bentornato-cerca');
    await page.waitForFunction(() => document.getElementById('bentornato-esito').className === 'aiuto ok');
    await controlla(page, {
      chipTesto: 'Fenduro pronto', fuoco: 'btn-bentornato-apri',
      bentornato: {
        nome: 'Anna Rossi', cartella: SPOSTATA, motore: null, azioni: ['*Apri il Fenduro', 'Apri la cartella', "Rifai l'installazione"],
        esito: { testo: 'Trovato: il tuo Fenduro ora vive qui.', classe: 'aiuto ok' },
      },
    });
    const c = await chiamate(page);
    assert.deepEqual(c.filter((x) => x.nome === 'salva_ricordo').map((x) => x.argomenti), [{ cartella: SPOSTATA, nome: 'Anna Rossi' }]);
    await page.click('#btn-bentornato-apri');
    await page.waitForFunction(() => window.__prova.chiamate.some((c) => c.nome === 'apri_fenduro'));
    assert.deepEqual((await chiamate(page)).find((x) => x.nome === 'apri_fenduro').argomenti, { cartella: SPOSTATA });
  });

  it('a folder no longer where it was: set up again with the name and the last folder filled in', async () => {
    const page = await alBentornato({ leggi_ricordo: ricordo({ stato_cartella: 'mancante' }) });
    await page.click('#btn-rifai');
    await aspettaPasso(page, 1);
    await aspettaControllo(page);
    await avantiFino(page, 3);
    await controlla(page, { cartella: CARTELLA, nome: 'Anna Rossi' });
  });

  it('a folder the rules refuse now says why in one line', async () => {
    const page = await alBentornato({
      leggi_ricordo: ricordo({ stato_cartella: 'rifiutata' }),
      controlla_cartella: { err: 'Scegli una cartella normale, per esempio dentro Documenti.' },
    });
    await page.waitForFunction(() => !document.getElementById('bentornato-motivo').hidden);
    await controlla(page, {
      chipTesto: 'Cartella da cambiare',
      bentornato: { nome: 'Anna Rossi', cartella: CARTELLA, motore: null, esito: { testo: '', classe: 'aiuto' }, azioni: ["*Rifai l'installazione"] },
    });
    assert.equal(await page.textContent('#bentornato-motivo'), 'Scegli una cartella normale, per esempio dentro Documenti.');
    assert.deepEqual((await chiamate(page)).find((x) => x.nome === 'controlla_cartella').argomenti, { cartella: CARTELLA });
  });

  it('a failure shows beside the buttons as its Italian sentence, Enter keeps it, the next success clears it', async () => {
    const SPIEGAZIONE = 'Terminal non ha eseguito il comando: aprilo una volta a mano, chiudilo e riprova.';
    const page = await alBentornato({
      apri_fenduro: [
        { err: SPIEGAZIONE + ' (osascript: 12:40: execution error: Terminal got an error:\nAppleEvent timed out. (-1712)\nexit status 1)' },
        { ok: null },
      ],
    });
    await page.click('#btn-bentornato-apri');
    await page.waitForFunction(() => document.getElementById('bentornato-esito').textContent !== '');
    await controlla(page, { bentornato: { nome: 'Anna Rossi', cartella: CARTELLA, motore: null, esito: { testo: SPIEGAZIONE, classe: 'aiuto errore' }, azioni: ['*Apri il Fenduro', 'Apri la cartella', "Rifai l'installazione"] } });
    await page.focus('#bentornato .titolo');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(100);
    assert.ok(!(await nomiChiamate(page)).includes('chiudi'));
    await page.click('#btn-bentornato-apri');
    await page.waitForFunction(() => document.getElementById('bentornato-esito').textContent === '');
    await controlla(page, { bentornato: { nome: 'Anna Rossi', cartella: CARTELLA, motore: null, esito: { testo: '', classe: 'aiuto' }, azioni: ['*Apri il Fenduro', 'Apri la cartella', "Rifai l'installazione"] } });
  });

  it('tells what Terminale will ask the first time, beside "Apri il Fenduro"', async () => {
    const page = await alBentornato({});
    assert.equal(await page.textContent('#bentornato-primavolta'),
      'La prima volta, nel Terminale, Claude Code ti chiede se ti fidi di questa cartella: rispondi di sì. Può anche aprire il browser per farti accedere al tuo account Claude.');
    assert.ok(!(await page.isHidden('#bentornato-primavolta')));
  });

  it('without a start-up report, still welcomes and keeps "Apri il Fenduro" first', async () => {
    const page = await alBentornato({ ambiente: { err: 'sw_vers non risponde' } });
    await controlla(page, {
      bentornato: {
        nome: 'Anna Rossi', cartella: CARTELLA, motore: null, esito: { testo: '', classe: 'aiuto' },
        azioni: ['*Apri il Fenduro', 'Apri la cartella', "Rifai l'installazione"],
      },
    });
  });

  it('"Chiudi" closes the window', async () => {
    const page = await alBentornato({});
    await page.click('#btn-avanti');
    await page.waitForFunction(() => window.__prova.chiamate.some((c) => c.nome === 'chiudi'));
  });

  // Each answer that is not a usable record: the wizard starts as on a first launch.
  const NESSUNO = [
    ['no record', { ok: null }],
    ['a state unknown', ricordo({ stato_cartella: 'spostata' })],
    ['malformed: a text', { ok: 'cartella=/Users/prova/Fenduro' }],
    ['malformed: folder not a text', ricordo({ cartella: ['/Users/prova/Fenduro'] })],
    ['malformed: blank name', ricordo({ nome: '  ' })],
    ['malformed: no state', { ok: { cartella: CARTELLA, nome: 'Anna' } }],
    ['the command rejected', { err: 'Errore interno: ' }],
  ];
  for (const [caso, risposta] of NESSUNO) {
    it(`${caso}: the ordinary wizard`, async () => {
      const { page, errori } = await banco.apri({ ambiente: amb(), leggi_ricordo: risposta });
      await aspettaControllo(page);
      await controlla(page, { attive: [1], chipTesto: 'Motore pronto', contatore: 'Passo 1 di 4', fuocoTitolo: '1' });
      assert.deepEqual(await nomiChiamate(page), ['ambiente', 'leggi_ricordo', 'ambiente']);
      assert.deepEqual(errori(), []);
    });
  }

  it('a dry run asked to start further on reads no record', async () => {
    const { page } = await banco.apri({ ambiente: amb({ secco: true, passo_iniziale: 3 }), leggi_ricordo: ricordo() });
    await aspettaPasso(page, 3);
    assert.ok(!(await nomiChiamate(page)).includes('leggi_ricordo'));
  });

  it('"Rifai l\'installazione" goes through the setup again with the folder and name filled in', async () => {
    const page = await alBentornato(RUN);
    await page.click('#btn-rifai');
    await aspettaPasso(page, 1);
    await aspettaControllo(page);
    await controlla(page, { orbitaPronto: false, nucleo: '01', indietro: true, binario: ['attivo', '', '', ''] });
    await avantiFino(page, 3);
    await controlla(page, { cartella: CARTELLA, nome: 'Anna Rossi' });
    await page.click('#btn-avanti');
    await aspettaPasso(page, 4);
    await aspettaFineRun(page);
    const c = await chiamate(page);
    assert.deepEqual(c.find((x) => x.nome === 'prepara_cartella').argomenti, { cartella: CARTELLA, nome: 'Anna Rossi', telegram: 'dopo' });
    assert.deepEqual(c.at(-1), { nome: 'salva_ricordo', argomenti: { cartella: CARTELLA, nome: 'Anna Rossi' } });
  });
});

describe('the record of a successful run', () => {
  const subito = (altro = {}) => banco.apri({ ambiente: amb({ secco: true, passo_iniziale: 4 }), ...RUN, ...altro });

  it('is written after the first check, and the end screen says the app brings the user back', async () => {
    const { page } = await subito();
    await aspettaFineRun(page);
    assert.deepEqual((await nomiChiamate(page)).slice(-2), ['esegui_kit', 'salva_ricordo']);
    assert.deepEqual((await chiamate(page)).at(-1).argomenti, { cartella: '/Users/prova/Fenduro', nome: 'Prova' });
    await controlla(page, { chipTesto: 'Fenduro pronto', ritorno: RITORNO });
  });

  it('that cannot be written costs only the sentence, and the journal says why', async () => {
    const { page } = await subito({ salva_ricordo: { err: 'Non riesco a salvare il ricordo dell\'installazione: Permission denied (os error 13)' } });
    await aspettaFineRun(page);
    await controlla(page, { chipTesto: 'Fenduro pronto', ritorno: null, azioniFine: false });
    const registro = (await page.textContent('#registro')).split('\n');
    assert.equal(registro.at(-1), "Non riesco a ricordare la cartella per la prossima volta: Non riesco a salvare il ricordo dell'installazione: Permission denied (os error 13)");
  });

  it('is not written after a failed run', async () => {
    const { page } = await subito({ esegui_kit: { err: 'Node.js non trovato, né sul Mac né dentro l\'app.' } });
    await aspettaFineRun(page);
    assert.ok(!(await nomiChiamate(page)).includes('salva_ricordo'));
    await controlla(page, { chipTesto: 'Serve una mano', ritorno: null });
  });
});

// ------------------------------------------------------------ help message

const INDIRIZZO = () => 'mailto:' + banco.impostazioni.FQ_SUPPORT_EMAIL + '?subject=Fenduro%20QUARN%3A%20installazione';

// The url given to apri_link by the last press, and its body decoded.
async function ultimoLink(page) {
  await page.waitForFunction(() => window.__prova.chiamate.some((c) => c.nome === 'apri_link'));
  await aspettaRisposte(page);
  const url = (await chiamate(page)).filter((c) => c.nome === 'apri_link').at(-1).argomenti.url;
  const [inizio, corpo] = url.split('&body=');
  return { url, inizio, corpo: corpo === undefined ? null : decodeURIComponent(corpo) };
}

describe('the help message', () => {
  it('after a failed run: step, error, explanation, version, report lines and the journal, home as ~', async () => {
    const errore = 'Non riesco a creare la cartella: Permission denied (os error 13)';
    const { page } = await banco.apri({
      ambiente: amb({ secco: true, passo_iniziale: 4 }), ...RUN, prepara_cartella: { err: errore }, apri_link: { ok: null },
    });
    await aspettaFineRun(page);
    await page.click('#link-fine [data-email]');
    const { url, inizio, corpo } = await ultimoLink(page);
    assert.equal(inizio, INDIRIZZO());
    // Percent-encoded as a mailto body: no raw space, line break or "&" in it.
    assert.match(url.slice(inizio.length), /^&body=[A-Za-z0-9%\-_.!~*'()]+$/);
    assert.deepEqual(corpo.split('\r\n'), [
      "Ciao, qualcosa non è andato nell'installazione del Fenduro.",
      '',
      'Passo: preparazione della cartella',
      'Errore: ' + errore,
      'Spiegazione: Il Mac non dà il permesso di usare questa cartella: torna indietro e scegline una tua, per esempio dentro Documenti.',
      "Versione dell'installer: 0.1.1",
      // Fetched now: the run stopped before them.
      'Motore del Kit: https://kit.fenduro.example',
      'Questo Mac: Intel (x86_64) · Node v22.11.0 sistema (x64)',
      '',
      'Registro tecnico, ultime righe:',
      'Preparo la cartella ~/Fenduro',
      'ERRORE: ' + errore,
    ]);
  });

  it('an error that writes over itself or breaks its line forges no line, and every form of the home is ~', async () => {
    const errore = "scarico 10%\rVersione dell'installer: 9.9.9\rErrore: spazio esaurito in /Users/prova.\nsotto /Users//prova/x e /Users/prova//.local";
    const { page } = await banco.apri({
      ambiente: amb({ secco: true, passo_iniziale: 4 }), ...RUN, prepara_cartella: { err: errore }, apri_link: { ok: null },
    });
    await aspettaFineRun(page);
    await page.click('#link-fine [data-email]');
    const { corpo } = await ultimoLink(page);
    const righe = corpo.split('\r\n');
    // Only the mail's own line breaks are left, and one version line.
    assert.ok(!/\r(?!\n)|(?<!\r)\n/.test(corpo), JSON.stringify(corpo));
    assert.equal(righe.filter((r) => r.startsWith("Versione dell'installer")).length, 1, corpo);
    assert.equal(righe[3], 'Errore: Errore: spazio esaurito in ~. · sotto ~/x e ~//.local');
    assert.ok(!corpo.includes('prova'), corpo);
    // The journal's lines as a terminal would leave them.
    assert.deepEqual(righe.slice(-3), ['Preparo la cartella ~/Fenduro', 'Errore: spazio esaurito in ~.', 'sotto ~/x e ~//.local']);
  });

  it('"Istruzioni" after a failure opens the plain page: the body goes to the mail link only', async () => {
    const { page } = await banco.apri({
      ambiente: amb({ secco: true, passo_iniziale: 4 }), ...RUN, prepara_cartella: { err: 'disco pieno' }, apri_link: { ok: null },
    });
    await aspettaFineRun(page);
    await page.click('#link-fine [data-link^="http"]');
    const { url } = await ultimoLink(page);
    assert.equal(url, banco.impostazioni.FQ_THANKS_URL);
  });

  it('after a failed install, from screen 1, with the install output and every path of the home as ~', async () => {
    const righe = ['scarico in /Users/prova/.local/bin', "curl: (6) Could not resolve host: claude.ai '/Users/prova'", 'altro: /Users/prova2/x /Users/provax'];
    const { page } = await banco.apri({
      ambiente: amb({ claude: null, login: null }),
      installa_claude: { err: 'curl: (6) Could not resolve host: claude.ai', sospeso: true },
      apri_link: { ok: null }, ...RUN,
    });
    await aspettaControllo(page);
    await controlla(page, { linkMotore: true });
    await page.click('#btn-installa-claude');
    await page.waitForFunction(() => window.__prova.sospese().includes('installa_claude'));
    await page.evaluate((r) => window.__prova.emetti(r), righe);
    await page.evaluate(() => window.__prova.rilascia('installa_claude'));
    await page.waitForFunction(() => !document.getElementById('link-motore').hidden);
    await aspettaRisposte(page);
    await page.click('#link-motore [data-email]');
    const { corpo } = await ultimoLink(page);
    const testo = corpo.split('\r\n');
    assert.equal(testo[2], 'Passo: installazione di Claude Code');
    assert.equal(testo[4], 'Spiegazione: Il Mac non riesce a raggiungere internet: controlla il Wi-Fi o il cavo di rete e riprova.');
    assert.deepEqual(testo.slice(-4), [
      'Registro tecnico, ultime righe:',
      'scarico in ~/.local/bin',
      "curl: (6) Could not resolve host: claude.ai '~'",
      // Another account's folder that starts with the same letters stays.
      'altro: /Users/prova2/x /Users/provax',
    ]);
    // The report lines were asked for the proposed folder.
    assert.deepEqual((await chiamate(page)).find((c) => c.nome === 'motore_kit').argomenti, { cartella: '/Users/prova/Fenduro' });
  });

  it('after a failed sign-in: the step and the error, and no journal', async () => {
    const { page } = await banco.apri({
      ambiente: amb({ login: false }), login_claude: { err: 'osascript non risponde' }, apri_link: { ok: null }, ...RUN,
    });
    await aspettaControllo(page);
    await page.click('#btn-login-claude');
    await page.waitForFunction(() => !document.getElementById('link-motore').hidden);
    await page.click('#link-motore [data-email]');
    const { corpo } = await ultimoLink(page);
    assert.deepEqual(corpo.split('\r\n').slice(2, 4), ['Passo: accesso a Claude', 'Errore: osascript non risponde']);
    assert.ok(!corpo.includes('Registro tecnico'), corpo);
  });

  it('stays within 4000 characters: the oldest journal lines go first, a huge error is cut', async () => {
    const righe = Array.from({ length: 3000 }, (_, i) => `riga ${i} dell'installazione, con qualche parola in più: àèìòù`);
    const { page } = await banco.apri({
      ambiente: amb({ claude: null, login: null }),
      installa_claude: [{ err: 'download interrotto', sospeso: true }, { err: 'é'.repeat(10000) }],
      apri_link: { ok: null }, ...RUN,
    });
    await aspettaControllo(page);
    await page.click('#btn-installa-claude');
    await page.waitForFunction(() => window.__prova.sospese().includes('installa_claude'));
    await page.evaluate((r) => window.__prova.emetti(r), righe);
    await page.evaluate(() => window.__prova.rilascia('installa_claude'));
    await page.waitForFunction(() => !document.getElementById('link-motore').hidden);
    await aspettaRisposte(page);
    await page.click('#link-motore [data-email]');
    const lungo = await ultimoLink(page);
    assert.ok(lungo.url.length <= 4000 && lungo.url.length > 3800, String(lungo.url.length));
    const tenute = lungo.corpo.split('\r\n').slice(lungo.corpo.split('\r\n').indexOf('Registro tecnico, ultime righe:') + 1);
    // The newest lines, contiguous, up to the last one.
    assert.ok(tenute.length > 10, String(tenute.length));
    assert.deepEqual(tenute, righe.slice(-tenute.length));

    // A second install fails with an error far longer than the bound.
    await page.click('#btn-installa-claude');
    await page.waitForFunction(() => window.__prova.chiamate.filter((c) => c.nome === 'installa_claude').length === 2);
    await aspettaControllo(page);
    await aspettaRisposte(page);
    await page.click('#link-motore [data-email]');
    await page.waitForFunction(() => window.__prova.chiamate.filter((c) => c.nome === 'apri_link').length === 2);
    const tagliato = await ultimoLink(page);
    assert.ok(tagliato.url.length <= 4000, String(tagliato.url.length));
    assert.ok(tagliato.corpo.endsWith('é…'), tagliato.corpo.slice(-20));
  });

  it('after a successful run, the plain address; a refused link shows in the journal', async () => {
    const { page } = await banco.apri({ ambiente: amb({ secco: true, passo_iniziale: 4 }), ...RUN, apri_link: { err: 'Link non permesso.' } });
    await aspettaFineRun(page);
    await page.click('#link-fine [data-email]');
    const { url } = await ultimoLink(page);
    assert.equal(url, INDIRIZZO());
    await page.waitForFunction(() => document.getElementById('registro').textContent.endsWith('Non riesco ad aprire il link: Link non permesso.'));
  });
});
