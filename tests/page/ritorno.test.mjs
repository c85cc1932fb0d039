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
        esito: { testo: 'Non riesco ad aprire: Non posso installare in /usr.', classe: 'aiuto errore' },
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
    ['folder gone', ricordo({ stato_cartella: 'mancante' })],
    ['folder refused', ricordo({ stato_cartella: 'rifiutata' })],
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
      if (caso === 'folder gone') {
        // Nothing of the stale record is carried over.
        await avantiFino(page, 3);
        await controlla(page, { cartella: '/Users/prova/Fenduro', nome: '' });
      }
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
      installa_claude: [{ err: 'download interrotto', sospeso: true }, { err: 'x'.repeat(10000) }],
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
    assert.ok(tagliato.corpo.endsWith('x…'), tagliato.corpo.slice(-20));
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
