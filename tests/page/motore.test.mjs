// Screen 1: the engine check, install and sign-in, dry-run auto-presses.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  apriBanco, amb, controlla, chiamate, nomiChiamate, aspettaPasso, aspettaControllo, aspettaRisposte, istantanea,
} from './banco.mjs';

let banco;
before(async () => { banco = await apriBanco(); });
after(async () => { await banco?.chiudi(); });

const ANDARE_AVANTI = "Puoi andare avanti anche ora: il Fenduro ti chiederà l'accesso al primo avvio.";
const MANCA_CLAUDE = { claude: null, login: null };
const SCOLLEGATO = { login: false };

// Waits until the page has made n calls to the fake.
const aspettaChiamate = (page, n) =>
  page.waitForFunction((n) => window.__prova.chiamate.length >= n, n, { timeout: 5000 });

describe('engine rows', () => {
  const CASI = [
    {
      nome: 'everything present',
      amb: {},
      atteso: {
        node: { spia: 'spia ok', dettaglio: 'v22.11.0' },
        claude: { spia: 'spia ok', dettaglio: '2.0.14 (Claude Code)' },
        login: { spia: 'spia ok', dettaglio: 'collegato' },
        installaOff: true, loginOff: true,
        claudeEsito: { testo: 'Tutto pronto.', classe: 'aiuto ok' },
        chip: 'stato-chip', chipTesto: 'Motore pronto',
      },
    },
    {
      nome: 'Node shipped inside the app',
      amb: { node: 'v22.12.0', node_origine: 'incorporato' },
      atteso: { node: { spia: 'spia ok', dettaglio: "v22.12.0, incorporato nell'app: il Mac non ne ha bisogno" } },
    },
    {
      nome: 'Node too old',
      amb: { node: 'v18.19.0', node_ok: false, node_origine: '' },
      atteso: {
        node: { spia: 'spia no', dettaglio: "v18.19.0: serve 20.19.3 o superiore e l'app non ha il suo Node" },
        chipTesto: 'Motore pronto',
      },
    },
    {
      nome: 'no Node at all',
      amb: { node: null, node_ok: false, node_origine: '' },
      atteso: { node: { spia: 'spia no', dettaglio: "non trovato e l'app non ha il suo Node" } },
    },
    {
      nome: 'Claude Code installed but signed out',
      amb: SCOLLEGATO,
      atteso: {
        claude: { spia: 'spia ok', dettaglio: '2.0.14 (Claude Code)' },
        login: { spia: 'spia no', dettaglio: 'non ancora: premi "Accedi a Claude"' },
        installaOff: true, loginOff: false,
        claudeEsito: { testo: ANDARE_AVANTI, classe: 'aiuto' },
        chip: 'stato-chip', chipTesto: 'Motore da completare',
      },
    },
    {
      nome: 'Claude Code missing',
      amb: MANCA_CLAUDE,
      atteso: {
        claude: { spia: 'spia no', dettaglio: 'non installato: ci pensiamo noi, premi "Installa Claude Code"' },
        login: { spia: 'spia boh', dettaglio: 'prima installa Claude Code' },
        installaOff: false, loginOff: true,
        claudeEsito: { testo: ANDARE_AVANTI, classe: 'aiuto' },
        chipTesto: 'Motore da completare',
      },
    },
    {
      nome: 'Claude Code present, sign-in unknown',
      amb: { login: null },
      atteso: { login: { spia: 'spia boh', dettaglio: 'prima installa Claude Code' }, installaOff: true, loginOff: false },
    },
  ];
  for (const caso of CASI) {
    it(caso.nome, async () => {
      const { page } = await banco.apri({ ambiente: amb(caso.amb) });
      await aspettaControllo(page);
      await controlla(page, caso.atteso);
    });
  }

  it('shows every row as checking while ambiente runs', async () => {
    const { page } = await banco.apri({ ambiente: [amb(), { sospeso: true, ...amb(SCOLLEGATO) }] });
    await page.waitForFunction(() => window.__prova.sospese().length === 1);
    const attesa3 = { spia: 'spia attesa', dettaglio: 'controllo...' };
    await controlla(page, {
      node: attesa3, claude: attesa3, login: attesa3,
      claudeEsito: { testo: '', classe: 'aiuto' }, chip: 'stato-chip lavoro', chipTesto: 'Controllo del Mac',
    });
    await page.evaluate(() => window.__prova.rilascia('ambiente'));
    await aspettaControllo(page);
    await controlla(page, { chipTesto: 'Motore da completare', loginOff: false });
  });

  it('a failed check keeps the rows spinning, the buttons and the previous report', async () => {
    const { page } = await banco.apri({
      ambiente: [amb(SCOLLEGATO), amb(SCOLLEGATO), { err: 'sw_vers non risponde' }, amb()],
    });
    await aspettaControllo(page);
    await page.click('#btn-ricontrolla');
    await page.waitForFunction(() => document.getElementById('stato-chip-testo').textContent === 'Controllo non riuscito');
    await controlla(page, {
      node: { spia: 'spia attesa', dettaglio: 'controllo...' },
      installaOff: true, loginOff: false,
      claudeEsito: { testo: 'Controllo non riuscito: sw_vers non risponde', classe: 'aiuto errore' },
      chip: 'stato-chip errore',
    });
    // The report kept is the earlier one: screen 3 proposes its folder.
    await page.click('#btn-avanti');
    await aspettaPasso(page, 2);
    await page.click('#btn-avanti');
    await aspettaPasso(page, 3);
    await controlla(page, { cartella: '/Users/prova/Fenduro' });
  });
});

describe('install and sign-in', () => {
  it('install shows its progress, then checks again', async () => {
    const { page } = await banco.apri({
      ambiente: [amb(MANCA_CLAUDE), amb(MANCA_CLAUDE), amb(SCOLLEGATO)],
      installa_claude: { sospeso: true, ok: 'Claude Code installato.' },
    });
    await aspettaControllo(page);
    await page.click('#btn-installa-claude');
    await page.waitForFunction(() => window.__prova.sospese().includes('installa_claude'));
    await controlla(page, {
      installaOff: true,
      claude: { spia: 'spia attesa', dettaglio: 'installazione in corso, circa un minuto...' },
      claudeEsito: { testo: 'Scarico Claude Code dal sito ufficiale di Anthropic.', classe: 'aiuto' },
      chip: 'stato-chip lavoro', chipTesto: 'Installo Claude Code',
    });
    await page.evaluate(() => window.__prova.rilascia('installa_claude'));
    await page.waitForFunction(() => window.__prova.chiamate.length === 5);
    await aspettaControllo(page);
    assert.deepEqual(await nomiChiamate(page), ['ambiente', 'leggi_ricordo', 'ambiente', 'installa_claude', 'ambiente']);
    await controlla(page, {
      claude: { spia: 'spia ok', dettaglio: '2.0.14 (Claude Code)' },
      installaOff: true, loginOff: false,
      claudeEsito: { testo: ANDARE_AVANTI, classe: 'aiuto' },
      chipTesto: 'Motore da completare',
    });
  });

  it('a failed install stays readable after the check, until the user acts again', async () => {
    const { page } = await banco.apri({
      ambiente: amb(MANCA_CLAUDE),
      installa_claude: { err: 'curl: rete assente' },
    });
    await aspettaControllo(page);
    await page.click('#btn-installa-claude');
    await page.waitForFunction(() => window.__prova.chiamate.length === 5);
    await aspettaRisposte(page);
    await controlla(page, {
      claudeEsito: { testo: 'Non riuscita: curl: rete assente', classe: 'aiuto errore' },
      claude: { spia: 'spia no', dettaglio: 'non installato: ci pensiamo noi, premi "Installa Claude Code"' },
      installaOff: false, chipTesto: 'Motore da completare',
    });
    await page.click('#btn-ricontrolla');
    await page.waitForFunction(() => window.__prova.chiamate.length === 6);
    await aspettaControllo(page);
    await controlla(page, { claudeEsito: { testo: ANDARE_AVANTI, classe: 'aiuto' } });
  });

  // [answer of login_claude, result line]
  const ACCESSI = [
    [{ ok: 'Completa l\'accesso nel browser, poi premi "Ricontrolla".' },
      { testo: 'Completa l\'accesso nel browser, poi premi "Ricontrolla".', classe: 'aiuto ok' }],
    [{ err: 'Terminal non risponde' }, { testo: 'Non riuscito: Terminal non risponde', classe: 'aiuto errore' }],
  ];
  for (const [risposta, esito] of ACCESSI) {
    it(`sign-in ${'ok' in risposta ? 'resolved' : 'rejected'}: result line, no new check, button stays enabled`, async () => {
      const { page } = await banco.apri({ ambiente: amb(SCOLLEGATO), login_claude: risposta });
      await aspettaControllo(page);
      await page.click('#btn-login-claude');
      await aspettaChiamate(page, 3);
      await aspettaRisposte(page);
      assert.deepEqual(await nomiChiamate(page), ['ambiente', 'leggi_ricordo', 'ambiente', 'login_claude']);
      await controlla(page, { claudeEsito: esito, loginOff: false, chipTesto: 'Motore da completare' });
    });
  }
});

describe('what the Mac allows and what the sign-in asks', () => {
  const RIFIUTO_12 = 'Claude Code funziona solo con macOS 13 o più recente, e questo Mac ha macOS 12.7.6: non lo ' +
    'installo. Per aggiornare macOS apri Preferenze di Sistema → Aggiornamento Software. Se questo Mac non può ' +
    'andare oltre macOS 12.7.6, Claude Code non può funzionare qui.';
  const NOTA_PIANO = 'Per accedere serve un piano Claude a pagamento (Pro o superiore): il piano gratuito non ' +
    'comprende Claude Code.';
  const NOTA_ACCESSO = NOTA_PIANO + " Durante l'accesso il Mac può chiederti la sua password, per lasciare che " +
    'Claude Code usi il Portachiavi.';
  const vista = (page) => page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      macos: $('claude-macos').hidden ? null : $('claude-macos').textContent,
      installa: $('btn-installa-claude').hidden ? null : $('btn-installa-claude').disabled,
      nota: $('nota-accesso').hidden ? null : $('nota-accesso').innerText,
    };
  });
  // [report fields, Claude Code row detail, what the page shows: the macOS
  // sentence, the install button (null: not offered, else whether disabled),
  // the sign-in note; then the result line]
  const PRONTO = { testo: 'Tutto pronto.', classe: 'aiuto ok' };
  const AVANTI = { testo: ANDARE_AVANTI, classe: 'aiuto' };
  const CASI = [
    // No promise of a sign-in at the first start where Claude Code cannot be.
    ['macOS 12 without Claude Code', { macos: '12.7.6', ...MANCA_CLAUDE }, 'non installato: serve macOS 13 o più recente',
      { macos: RIFIUTO_12, installa: null, nota: null }, { testo: '', classe: 'aiuto' }],
    ['macOS 12 with Claude Code there, signed out', { macos: '12.7.6', ...SCOLLEGATO }, '2.0.14 (Claude Code)',
      { macos: RIFIUTO_12, installa: true, nota: NOTA_ACCESSO }, AVANTI],
    ['macOS 13.0 without Claude Code', { macos: '13.0', ...MANCA_CLAUDE },
      'non installato: ci pensiamo noi, premi "Installa Claude Code"', { macos: null, installa: false, nota: NOTA_ACCESSO }, AVANTI],
    // No macOS version (the Linux edition): no refusal, and no Keychain.
    ['an unknown macOS changes nothing', { macos: '', ...MANCA_CLAUDE },
      'non installato: ci pensiamo noi, premi "Installa Claude Code"', { macos: null, installa: false, nota: NOTA_PIANO }, AVANTI],
    ['signed out on a current Mac', SCOLLEGATO, '2.0.14 (Claude Code)', { macos: null, installa: true, nota: NOTA_ACCESSO }, AVANTI],
    ['signed in: nothing more to say', {}, '2.0.14 (Claude Code)', { macos: null, installa: true, nota: null }, PRONTO],
  ];
  for (const [nome, campi, dettaglio, atteso, claudeEsito] of CASI) {
    it(nome, async () => {
      const { page } = await banco.apri({ ambiente: amb(campi) });
      await aspettaControllo(page);
      assert.deepEqual(await vista(page), atteso);
      await controlla(page, { claude: { spia: campi.claude === null ? 'spia no' : 'spia ok', dettaglio }, claudeEsito });
    });
  }

  it('macOS 12: the dry-run auto-install presses nothing', async () => {
    const { page } = await banco.apri({
      ambiente: amb({ secco: true, auto: 'installa', macos: '12.7.6', ...MANCA_CLAUDE }), installa_claude: { ok: 'fatto' },
    });
    await aspettaControllo(page);
    await aspettaRisposte(page);
    assert.deepEqual(await nomiChiamate(page), ['ambiente', 'leggi_ricordo', 'ambiente']);
  });

  // The check after an install that ended well keeps the outcome on screen
  // until its own verdict; a check that is slow to answer shows it longer.
  for (const esitoInstallazione of ['Claude Code installato.', 'A secco: installazione di Claude Code simulata, niente toccato.']) {
    it(`the install's outcome stays until the check's verdict: ${esitoInstallazione}`, async () => {
      const { page } = await banco.apri({
        ambiente: [amb(MANCA_CLAUDE), amb(MANCA_CLAUDE), { sospeso: true, ...amb(SCOLLEGATO) }],
        installa_claude: { ok: esitoInstallazione },
      });
      await aspettaControllo(page);
      await page.click('#btn-installa-claude');
      await page.waitForFunction(() => window.__prova.sospese().includes('ambiente'));
      await aspettaRisposte(page);
      await controlla(page, {
        claudeEsito: { testo: esitoInstallazione, classe: 'aiuto ok' },
        claude: { spia: 'spia attesa', dettaglio: 'controllo...' },
      });
      await page.evaluate(() => window.__prova.rilascia('ambiente'));
      await aspettaControllo(page);
      await controlla(page, { claudeEsito: { testo: ANDARE_AVANTI, classe: 'aiuto' } });
    });
  }
});

describe('dry-run auto-presses', () => {
  const CASI = [
    {
      nome: 'installa,login: installs, checks again, then opens the sign-in',
      ambiente: [amb({ secco: true, auto: 'installa,login', ...MANCA_CLAUDE }), amb({ secco: true, auto: 'installa,login', ...MANCA_CLAUDE }),
        amb({ secco: true, auto: 'installa,login', ...SCOLLEGATO })],
      chiamate: ['ambiente', 'leggi_ricordo', 'ambiente', 'installa_claude', 'ambiente', 'login_claude'],
    },
    {
      nome: 'a blank after the comma: the second item is not recognised',
      ambiente: [amb({ secco: true, auto: 'installa, login', ...MANCA_CLAUDE }), amb({ secco: true, auto: 'installa, login', ...MANCA_CLAUDE }),
        amb({ secco: true, auto: 'installa, login', ...SCOLLEGATO })],
      chiamate: ['ambiente', 'leggi_ricordo', 'ambiente', 'installa_claude', 'ambiente'],
    },
    {
      nome: 'auto outside dry-run mode presses nothing',
      ambiente: [amb({ auto: 'installa,login', ...MANCA_CLAUDE })],
      chiamate: ['ambiente', 'leggi_ricordo', 'ambiente'],
    },
    {
      nome: 'login alone with Claude Code present and signed out',
      ambiente: [amb({ secco: true, auto: 'login', ...SCOLLEGATO })],
      chiamate: ['ambiente', 'leggi_ricordo', 'ambiente', 'login_claude'],
    },
    {
      nome: 'installa with Claude Code present: no install',
      ambiente: [amb({ secco: true, auto: 'installa', ...SCOLLEGATO })],
      chiamate: ['ambiente', 'leggi_ricordo', 'ambiente'],
    },
  ];
  for (const caso of CASI) {
    it(caso.nome, async () => {
      const { page } = await banco.apri({ ambiente: caso.ambiente, installa_claude: { ok: 'fatto' }, login_claude: { ok: 'apri il browser' } });
      await aspettaChiamate(page, caso.chiamate.length);
      // Every answer handled: an auto-press still to come would have called by now.
      await aspettaRisposte(page);
      assert.deepEqual(await nomiChiamate(page), caso.chiamate);
    });
  }

  it('each auto-press happens once in the page\'s life, also when screen 1 is shown again', async () => {
    const secco = { secco: true, auto: 'login,installa' };
    const { page } = await banco.apri({
      // Claude Code never appears, then appears signed out and stays so.
      ambiente: [amb({ ...secco, ...MANCA_CLAUDE }), amb({ ...secco, ...MANCA_CLAUDE }), amb({ ...secco, ...MANCA_CLAUDE }),
        amb({ ...secco, ...MANCA_CLAUDE }), amb({ ...secco, ...SCOLLEGATO })],
      installa_claude: { err: 'niente rete' },
      login_claude: { ok: 'apri il browser' },
    });
    await aspettaChiamate(page, 4);
    await aspettaControllo(page);
    // Back on screen 1 with Claude Code still missing: no second install.
    await page.click('#btn-avanti');
    await aspettaPasso(page, 2);
    await page.click('#btn-indietro');
    await aspettaPasso(page, 1);
    await aspettaChiamate(page, 5);
    await aspettaControllo(page);
    // Now signed out: the sign-in opens once, and only once.
    await page.click('#btn-ricontrolla');
    await aspettaChiamate(page, 7);
    await page.click('#btn-ricontrolla');
    await aspettaChiamate(page, 8);
    await aspettaRisposte(page);
    assert.deepEqual(await nomiChiamate(page),
      ['ambiente', 'leggi_ricordo', 'ambiente', 'installa_claude', 'ambiente', 'ambiente', 'ambiente', 'login_claude', 'ambiente']);
    const c = await chiamate(page);
    assert.ok(c.every((x) => x.argomenti === undefined), 'screen 1 commands take no arguments');
  });
});

describe('live install progress', () => {
  const dettaglio = () => document.querySelector('#riga-claude .dettaglio').textContent;
  // Loads screen 1 with Claude Code missing and starts an install that is held.
  async function inInstallazione(scenario = {}) {
    const { page } = await banco.apri({
      ambiente: [amb(MANCA_CLAUDE), amb(MANCA_CLAUDE), amb(SCOLLEGATO)],
      installa_claude: { sospeso: true, ok: 'Claude Code installato.' },
      ...scenario,
    });
    await aspettaControllo(page);
    await page.click('#btn-installa-claude');
    await page.waitForFunction(() => window.__prova.sospese().includes('installa_claude'));
    return page;
  }

  it('shows the latest non-blank output line as a person reads it', async () => {
    const page = await inInstallazione();
    // [lines printed, detail shown]
    const RIGHE = [
      [['  Scarico Claude Code  '], 'Scarico Claude Code'],
      [['Verifico', '   ', ''], 'Verifico'],
      [['\x1b[1;32m✔\x1b[0m Installato in ~/.local/bin'], '✔ Installato in ~/.local/bin'],
      [['##   10%\r####   50%\r\r'], '####   50%'],
      [['prima\nseconda\n'], 'seconda'],
      [['campanello\x07 e\ttab'], 'campanello e tab'],
    ];
    for (const [righe, atteso] of RIGHE) {
      await page.evaluate((r) => window.__prova.emetti(r), righe);
      await page.waitForFunction((a) => document.querySelector('#riga-claude .dettaglio').textContent === a, atteso, { timeout: 5000 })
        .catch(async () => assert.fail(`${JSON.stringify(righe)}: ${JSON.stringify(await page.evaluate(dettaglio))}`));
    }
    const s = await istantanea(page);
    assert.match(s.tempo, /^\d+ s$/);
    assert.equal(s.claude.spia, 'spia attesa');
  });

  // A host that prints nothing, and a host without the channel: the seconds move.
  for (const senzaProgresso of [false, true]) {
    it(`counts the seconds when ${senzaProgresso ? 'the host has no progress channel' : 'the install prints nothing'}`, async () => {
      const page = await inInstallazione({ senzaProgresso });
      await page.waitForFunction(() => document.querySelector('#riga-claude .tempo').textContent === '1 s', null, { timeout: 5000 });
      assert.equal(await page.evaluate(dettaglio), 'installazione in corso, circa un minuto...');
      await page.evaluate(() => window.__prova.rilascia('installa_claude'));
      await aspettaControllo(page);
      await controlla(page, { claude: { spia: 'spia ok', dettaglio: '2.0.14 (Claude Code)' }, tempo: null });
    });
  }

  it('redraws at most every 200 ms however fast the output comes', async () => {
    const page = await inInstallazione();
    const misura = await page.evaluate(async () => {
      const riga = document.getElementById('riga-claude');
      let disegni = 0;
      new MutationObserver(() => { disegni += 1; })
        .observe(riga.querySelector('.dettaglio'), { childList: true, characterData: true, subtree: true });
      const t0 = performance.now();
      // 2000 lines in bursts of 50, for about a second.
      for (let i = 0; i < 40; i++) {
        window.__prova.emetti(Array.from({ length: 50 }, (_, j) => `riga ${i}.${j}`));
        await new Promise((r) => setTimeout(r, 25));
      }
      await new Promise((r) => {
        const guarda = () => (riga.querySelector('.dettaglio').textContent === 'riga 39.49' ? r() : requestAnimationFrame(guarda));
        guarda();
      });
      return { disegni, ms: performance.now() - t0 };
    });
    assert.ok(misura.disegni >= 1 && misura.disegni <= Math.ceil(misura.ms / 200) + 1,
      `${misura.disegni} redraws in ${Math.round(misura.ms)} ms`);
  });

  it('stops listening when the install ends: a late line changes nothing', async () => {
    const page = await inInstallazione();
    assert.equal(await page.evaluate(() => window.__prova.ascoltatori()), 1);
    await page.evaluate(() => window.__prova.rilascia('installa_claude'));
    await aspettaControllo(page);
    await aspettaRisposte(page);
    assert.equal(await page.evaluate(() => window.__prova.ascoltatori()), 0);
    await page.evaluate(() => window.__prova.emetti('tardi'));
    await controlla(page, { claude: { spia: 'spia ok', dettaglio: '2.0.14 (Claude Code)' }, tempo: null });
  });
});

