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
    // The fields keep the text as typed; the last message stays until another replaces it.
    await controlla(page, { nomeClasse: '', cartella: '  /Users/prova/Casa  ', nome: '  Ada Rossi ', cartellaEsito: { testo: NOME_LUNGO, classe: 'aiuto errore' } });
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
