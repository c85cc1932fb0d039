// Screens 2 and 3: the deferred phone link, the home folder and the name.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  apriBanco, amb, controlla, chiamate, nomiChiamate, aspettaPasso, avantiFino, aspettaControllo, aspettaRisposte,
} from './banco.mjs';

let banco;
before(async () => { banco = await apriBanco(); });
after(async () => { await banco?.chiudi(); });

const NOME_VUOTO = 'Scrivi come ti chiami: il Fenduro firma e risponde a nome tuo.';
const NOME_LUNGO = 'Il nome è troppo lungo: al massimo 80 caratteri (le lettere accentate e quelle di altri alfabeti ne contano 2 o più).';
// The run is held so that the tests can look at screen 4's arrival.
const RUN_FERMO = { prepara_cartella: { sospeso: true, ok: [] } };

// Loads the wizard and walks from screen 1 to screen 3.
async function allaCasa(scenario = {}) {
  const { page } = await banco.apri({ ambiente: amb(), ...RUN_FERMO, ...scenario });
  await aspettaControllo(page);
  await avantiFino(page, 3);
  return page;
}

describe('phone screen', () => {
  it('waits, names the product site, and "Lo collego dopo" skips to screen 3', async () => {
    const { page } = await banco.apri({ ambiente: amb() });
    await aspettaControllo(page);
    await page.click('#btn-avanti');
    await aspettaPasso(page, 2);
    await controlla(page, { chip: 'stato-chip attesa', chipTesto: 'Telefono: in attesa', tgEsito: { testo: '', classe: 'aiuto' } });
    const elenco = await page.locator('.telegram .elenco li').allTextContents();
    assert.equal(elenco[2], 'Quando è pronto, trovi le istruzioni su ' + banco.impostazioni.FQ_SITE_HOST + '.');
    await page.click('#btn-tg-dopo');
    await aspettaPasso(page, 3);
    await controlla(page, { binario: ['fatto', 'saltato', 'attivo', ''], chip: 'stato-chip', chipTesto: 'Scelta della casa' });
  });
});

describe('home screen', () => {
  it('proposes the folder when the field is empty and focuses the name after 80 ms', async () => {
    const page = await allaCasa();
    await controlla(page, { cartella: '/Users/prova/Fenduro', nome: '', cartellaEsito: { testo: '', classe: 'aiuto' } });
  });

  it('keeps a folder typed earlier when the screen is shown again', async () => {
    const page = await allaCasa();
    await page.fill('#cartella', '/Users/prova/Altrove');
    await page.click('#btn-indietro');
    await aspettaPasso(page, 2);
    await page.click('#btn-avanti');
    await aspettaPasso(page, 3);
    await controlla(page, { cartella: '/Users/prova/Altrove' });
  });

  it('without any environment report the folder field stays empty', async () => {
    const page = await allaCasa({ ambiente: { err: 'niente' } });
    await controlla(page, { cartella: '' });
  });

  // [answer of scegli_cartella, folder field after, result line after]
  const SCELTE = [
    [{ ok: '/Users/prova/Scelta' }, '/Users/prova/Scelta', { testo: '', classe: 'aiuto' }],
    [{ ok: null }, '/Users/prova/Fenduro', { testo: '', classe: 'aiuto' }],
    [{ err: 'La cartella deve stare nella tua home.' }, '/Users/prova/Fenduro',
      { testo: 'La cartella deve stare nella tua home.', classe: 'aiuto errore' }],
  ];
  for (const [risposta, cartella, esito] of SCELTE) {
    it(`"Scegli" answered with ${JSON.stringify(risposta)}`, async () => {
      const page = await allaCasa({ scegli_cartella: risposta });
      await page.click('#btn-scegli');
      await page.waitForFunction(() => window.__prova.chiamate.some((c) => c.nome === 'scegli_cartella'));
      await aspettaRisposte(page);
      await controlla(page, { cartella, cartellaEsito: esito, attive: [3] });
    });
  }

  it('refuses a folder of blanks, then a missing name, then goes on with both trimmed', async () => {
    const page = await allaCasa();
    // The check answers within the press: a refusal leaves no switch pending.
    await page.fill('#cartella', '   ');
    await page.click('#btn-avanti');
    await controlla(page, {
      attive: [3], esce: false, cartellaEsito: { testo: 'Scegli una cartella.', classe: 'aiuto errore' }, nomeClasse: '',
    });

    await page.fill('#cartella', '  /Users/prova/Casa  ');
    await page.fill('#nome', '  \t ');
    await page.click('#btn-avanti');
    await controlla(page, {
      attive: [3], esce: false, cartellaEsito: { testo: NOME_VUOTO, classe: 'aiuto errore' }, nomeClasse: 'errore', fuoco: 'nome',
    });

    // 41 Cyrillic letters are 82 bytes: over the native side's limit, said here first.
    await page.fill('#nome', 'Ж'.repeat(41));
    await page.click('#btn-avanti');
    await controlla(page, { attive: [3], esce: false, cartellaEsito: { testo: NOME_LUNGO, classe: 'aiuto errore' }, nomeClasse: 'errore', fuoco: 'nome' });

    await page.fill('#nome', '  Ada Rossi ');
    await page.click('#btn-avanti');
    await aspettaPasso(page, 4);
    await page.waitForFunction(() => window.__prova.sospese().includes('prepara_cartella'));
    const c = await chiamate(page);
    assert.deepEqual(c.at(-1), {
      nome: 'prepara_cartella', argomenti: { cartella: '/Users/prova/Casa', nome: 'Ada Rossi', telegram: 'dopo' },
    });
    // The fields keep the text as typed; the name's hint went with the name fixed.
    await controlla(page, { nomeClasse: '', cartella: '  /Users/prova/Casa  ', nome: '  Ada Rossi ', cartellaEsito: { testo: '', classe: 'aiuto' } });
  });

  it('Enter in the name field runs the check; Enter on "Scegli" opens the picker instead', async () => {
    const page = await allaCasa({ scegli_cartella: { ok: null } });
    await page.focus('#nome');
    await page.keyboard.press('Enter');
    await controlla(page, { attive: [3], esce: false, cartellaEsito: { testo: NOME_VUOTO, classe: 'aiuto errore' }, nomeClasse: 'errore' });

    await page.fill('#nome', 'Ada');
    await page.focus('#btn-scegli');
    await page.keyboard.press('Enter');
    await aspettaRisposte(page);
    assert.equal((await nomiChiamate(page)).at(-1), 'scegli_cartella');
    await controlla(page, { attive: [3], esce: false });

    await page.focus('#nome');
    await page.keyboard.press('Enter');
    await aspettaPasso(page, 4);
  });
});

describe('the folder checked where it is chosen', () => {
  const H = '/Users/prova';
  const PIENO = 'La cartella deve essere un percorso completo.';
  const verifiche = async (page) => (await chiamate(page)).filter((c) => c.nome === 'controlla_cartella').map((c) => c.argomenti.cartella);
  const aspettaVerifiche = (page, n) => page.waitForFunction(
    (n) => window.__prova.chiamate.filter((c) => c.nome === 'controlla_cartella').length >= n && window.__prova.calma(), n, { timeout: 5000 });
  const CONTROLLO = {
    secondo: 'cartella',
    casi: {
      '~/Fenduro': { err: PIENO },
      [H + '/Documenti']: { ok: { stato: 'altro' } },
      [H + '/Documenti/']: { ok: { stato: 'altro' } },
      [H + '/Vuota']: { ok: { stato: 'vuota' } },
      [H + '/Pronta']: { ok: { stato: 'fenduro' } },
      [H + '/Library/F']: { err: 'Scegli una cartella normale, per esempio dentro Documenti.' },
    },
    altrimenti: { ok: { stato: 'nuova' } },
  };

  it('a folder typed wrongly is refused under the field after a pause, and the screen stays until it is mended', async () => {
    const page = await allaCasa({ controlla_cartella: CONTROLLO });
    await aspettaVerifiche(page, 1);
    assert.deepEqual(await verifiche(page), [H + '/Fenduro']);
    await page.fill('#nome', 'Ada');
    await page.fill('#cartella', '');
    await page.type('#cartella', '~/Fenduro');
    // One check for the whole word, once typing pauses.
    await aspettaVerifiche(page, 2);
    assert.deepEqual(await verifiche(page), [H + '/Fenduro', '~/Fenduro']);
    await controlla(page, { cartellaVerifica: { testo: PIENO, classe: 'aiuto errore' }, cartellaClasse: 'errore', attive: [3] });

    await page.click('#btn-avanti');
    await aspettaVerifiche(page, 3);
    await controlla(page, { attive: [3], esce: false, fuoco: 'cartella', cartellaVerifica: { testo: PIENO, classe: 'aiuto errore' } });
    assert.ok(!(await nomiChiamate(page)).includes('prepara_cartella'));

    // Mended and pressed at once, before the pause: the press checks it.
    await page.fill('#cartella', H + '/Casa');
    await page.click('#btn-avanti');
    await aspettaPasso(page, 4);
    await controlla(page, { cartellaVerifica: null, cartellaClasse: '' });
    const c = await chiamate(page);
    assert.deepEqual(c.filter((x) => x.nome === 'prepara_cartella').map((x) => x.argomenti.cartella), [H + '/Casa']);
  });

  it('a refusal met only when "Avanti" is pressed keeps the screen too', async () => {
    const page = await allaCasa({ controlla_cartella: CONTROLLO });
    await page.fill('#nome', 'Ada');
    await page.fill('#cartella', H + '/Library/F');
    await page.keyboard.press('Enter');
    await aspettaVerifiche(page, 2);
    await controlla(page, {
      attive: [3], fuoco: 'cartella',
      cartellaVerifica: { testo: 'Scegli una cartella normale, per esempio dentro Documenti.', classe: 'aiuto errore' },
    });
    assert.ok(!(await nomiChiamate(page)).includes('prepara_cartella'));
  });

  // [picked folder, folder field after, line under it]
  const SCELTE = [
    [H + '/Documenti', H + '/Documenti/Fenduro QUARN',
      { testo: 'Dentro Documenti creo la cartella Fenduro QUARN, così i tuoi file restano separati.', classe: 'aiuto' }],
    [H + '/Documenti/', H + '/Documenti/Fenduro QUARN',
      { testo: 'Dentro Documenti creo la cartella Fenduro QUARN, così i tuoi file restano separati.', classe: 'aiuto' }],
    [H + '/Vuota', H + '/Vuota', null],
    [H + '/Nuova', H + '/Nuova', null],
    [H + '/Pronta', H + '/Pronta', { testo: "Qui c'è già un Fenduro: lo preparo di nuovo, senza toccare i file che ci sono.", classe: 'aiuto' }],
    [H + '/Library/F', H + '/Library/F', { testo: 'Scegli una cartella normale, per esempio dentro Documenti.', classe: 'aiuto errore' }],
  ];
  for (const [scelta, campo, riga] of SCELTE) {
    it(`a picked ${scelta} gives the field ${campo}`, async () => {
      const page = await allaCasa({ controlla_cartella: CONTROLLO, scegli_cartella: { ok: scelta } });
      await page.click('#btn-scegli');
      await page.waitForFunction((campo) => document.getElementById('cartella').value === campo, campo);
      await aspettaRisposte(page);
      await controlla(page, { cartella: campo, cartellaVerifica: riga });
    });
  }

  it('the own folder goes on to the run; edited by hand, its line goes and a folder typed is taken as typed', async () => {
    const page = await allaCasa({ controlla_cartella: CONTROLLO, scegli_cartella: { ok: H + '/Documenti' } });
    await page.click('#btn-scegli');
    await page.waitForFunction(() => !document.getElementById('cartella-verifica').hidden);
    await page.fill('#cartella', H + '/Documenti');
    await aspettaVerifiche(page, 4);
    await controlla(page, {
      cartella: H + '/Documenti',
      cartellaVerifica: { testo: 'In questa cartella ci sono già altri file: restano come sono, e il Fenduro mette i suoi accanto.', classe: 'aiuto' },
    });
    await page.fill('#nome', 'Ada');
    await page.click('#btn-avanti');
    await aspettaPasso(page, 4);
    const c = await chiamate(page);
    assert.equal(c.find((x) => x.nome === 'prepara_cartella').argomenti.cartella, H + '/Documenti');
  });

  it('"Indietro" while the press is being checked stays where the user went', async () => {
    const page = await allaCasa({ controlla_cartella: [{ ok: { stato: 'nuova' } }, { sospeso: true, ok: { stato: 'nuova' } }] });
    await aspettaVerifiche(page, 1);
    await page.fill('#nome', 'Ada');
    await page.click('#btn-avanti');
    await page.click('#btn-avanti'); // a second press while the first is checked does nothing
    await page.click('#btn-indietro');
    await aspettaPasso(page, 2);
    await page.evaluate(() => window.__prova.rilascia('controlla_cartella'));
    await aspettaRisposte(page);
    await page.waitForTimeout(300);
    await controlla(page, { attive: [2] });
    assert.equal((await verifiche(page)).length, 2);
    assert.ok(!(await nomiChiamate(page)).includes('prepara_cartella'));
  });

  it('a stale hint goes as soon as the name or the folder is there', async () => {
    const page = await allaCasa();
    await page.fill('#cartella', '');
    await page.click('#btn-avanti');
    await controlla(page, { cartellaEsito: { testo: 'Scegli una cartella.', classe: 'aiuto errore' } });
    await page.type('#cartella', H + '/F');
    await controlla(page, { cartellaEsito: { testo: '', classe: 'aiuto' } });
    await page.click('#btn-avanti');
    await controlla(page, { cartellaEsito: { testo: NOME_VUOTO, classe: 'aiuto errore' }, nomeClasse: 'errore' });
    await page.type('#nome', 'A');
    await controlla(page, { cartellaEsito: { testo: '', classe: 'aiuto' }, nomeClasse: '', attive: [3] });
  });
});
