// Failures a non-programmer can act on: a recognised cause gets one Italian
// sentence under its result line; the original message stays where it was.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { apriBanco, amb, istantanea, aspettaControllo, aspettaFineRun, aspettaRisposte } from './banco.mjs';

let banco;
before(async () => { banco = await apriBanco(); });
after(async () => { await banco?.chiudi(); });

const RETE = 'Il Mac non riesce a raggiungere internet: controlla il Wi-Fi o il cavo di rete e riprova.';
const RIFIUTATO = "Il sito ha rifiutato lo scaricamento: riprova tra qualche minuto; se si ripete, prova da un'altra rete.";
const INTERROTTO = 'Lo scaricamento si è interrotto a metà: controlla che la connessione sia stabile e riprova.';
const PIENO = "Il disco del Mac è pieno: libera un po' di spazio, per esempio svuotando il Cestino, e riprova.";
const NEGATO = 'Il Mac non ha dato il permesso di scrivere i file che servono: controlla di usare il tuo account utente e riprova.';
const NEGATA_CARTELLA = 'Il Mac non dà il permesso di usare questa cartella: torna indietro e scegline una tua, per esempio dentro Documenti.';
const CARTELLA = 'Questa cartella non si può usare: torna indietro e scegline una dentro la tua home, per esempio in Documenti.';

// Each step, driven to its failure with the message: where the original
// message shows, and the explanation read back (null when none is shown).
const FASI = {
  async installa(msg) {
    const { page } = await banco.apri({ ambiente: amb({ claude: null, login: null }), installa_claude: { err: msg } });
    await aspettaControllo(page);
    await page.click('#btn-installa-claude');
    await page.waitForFunction(() => window.__prova.chiamate.length === 5);
    await aspettaRisposte(page);
    const s = await istantanea(page);
    return { page, originale: s.claudeEsito.testo === 'Non riuscita: ' + msg, spiegazione: s.claudeConsiglio };
  },
  async accesso(msg) {
    const { page } = await banco.apri({ ambiente: amb({ login: false }), login_claude: { err: msg } });
    await aspettaControllo(page);
    await page.click('#btn-login-claude');
    await aspettaRisposte(page);
    const s = await istantanea(page);
    return { page, originale: s.claudeEsito.testo === 'Non riuscito: ' + msg, spiegazione: s.claudeConsiglio };
  },
  async cartella(msg) {
    return run({ prepara_cartella: { err: msg } }, msg);
  },
  async controllo(msg) {
    return run({ esegui_kit: { err: msg } }, msg);
  },
};

async function run(guasto, msg) {
  const { page } = await banco.apri({
    ambiente: amb({ secco: true, passo_iniziale: 4 }),
    prepara_cartella: { ok: [] }, motore_kit: { ok: 'kit' }, questo_mac: { ok: 'mac' },
    esegui_kit: { ok: { codice: 0, testo: '' } },
    ...guasto,
  });
  await aspettaFineRun(page);
  const s = await istantanea(page);
  return { page, originale: s.registro.split('\n').includes('ERRORE: ' + msg), spiegazione: s.fineConsiglio };
}

// [step, message as the native side or curl words it, explanation or null]
const CASI = [
  ['installa', 'curl: (6) Could not resolve host: claude.ai', RETE],
  ['installa', "curl: (7) Failed to connect to claude.ai port 443 after 4 ms: Couldn't connect to server", RETE],
  ['installa', 'curl: (28) Connection timed out after 10001 milliseconds', RETE],
  ['installa', 'curl: (22) The requested URL returned error: 403', RIFIUTATO],
  ['installa', 'curl: (60) SSL certificate problem: self-signed certificate in certificate chain', RIFIUTATO],
  ['installa', 'curl: (18) transfer closed with 48213 bytes remaining to read', INTERROTTO],
  ['installa', 'curl: (56) Recv failure: Connection reset by peer', INTERROTTO],
  ['installa', 'No space left on device (os error 28)', PIENO],
  ['installa', 'Permission denied (os error 13)', NEGATO],
  ['installa', 'mkdir: cannot create directory ‘/Users/anna/.local/bin’: Permission denied', NEGATO],
  ['installa', 'errore sconosciuto', null],
  ['installa', 'Installation failed: unsupported platform', null],
  ['accesso', 'Operation not permitted (os error 1)', NEGATO],
  ['accesso', 'Claude Code non trovato.', null],
  ['cartella', 'Non posso installare in /Library.', CARTELLA],
  ['cartella', 'Scegli una cartella dentro la tua home, non la home stessa.', CARTELLA],
  ['cartella', 'Scegli una cartella normale, per esempio dentro Documenti.', CARTELLA],
  ['cartella', 'A secco accetto solo cartelle sotto HOME.', CARTELLA],
  ['cartella', 'La cartella deve essere un percorso completo.', CARTELLA],
  ['cartella', 'Non riesco a creare la cartella: Permission denied (os error 13)', NEGATA_CARTELLA],
  ['cartella', 'Read-only file system (os error 30)', NEGATA_CARTELLA],
  ['cartella', '/Users/anna/Fenduro/CLAUDE.md: No space left on device (os error 28)', PIENO],
  ['cartella', 'Nome mancante.', null],
  // Error numbers that only look like the recognised ones.
  ['cartella', 'No child processes (os error 10)', null],
  ['cartella', 'Interrupted system call (os error 130)', null],
  ['controllo', 'Non riesco a lanciare il client: Permission denied (os error 13)', NEGATA_CARTELLA],
  ['controllo', "Node.js non trovato, né sul Mac né dentro l'app.", null],
  ['controllo', 'La cartella non esiste ancora.', null],
];

describe('a failure explained', () => {
  for (const [fase, msg, atteso] of CASI) {
    it(`${fase}: ${msg}`, async () => {
      const r = await FASI[fase](msg);
      assert.ok(r.originale, 'the original message stays where it was');
      assert.equal(r.spiegazione, atteso);
    });
  }

  it('sits right under its result line and goes with it when the user acts again', async () => {
    const { page } = await FASI.installa('curl: (6) Could not resolve host: claude.ai');
    const ordine = await page.evaluate(() => [
      document.getElementById('claude-esito').nextElementSibling.id,
      document.getElementById('compiti').nextElementSibling.id,
    ]);
    assert.deepEqual(ordine, ['claude-consiglio', 'fine-consiglio']);
    await page.click('#btn-ricontrolla');
    await aspettaRisposte(page);
    assert.equal((await istantanea(page)).claudeConsiglio, null);
  });
});

describe('the Linux edition', () => {
  // Its report has no macOS version: our own texts speak of the computer.
  it('names no Mac in the explanations it wrote itself', async () => {
    const { page } = await banco.apri({
      ambiente: amb({ secco: true, passo_iniziale: 4, macos: '' }),
      prepara_cartella: { err: 'No space left on device (os error 28)' },
    });
    await aspettaFineRun(page);
    assert.equal((await istantanea(page)).fineConsiglio, "Il disco del computer è pieno: libera un po' di spazio, per esempio svuotando il Cestino, e riprova.");
    const { page: ritorno } = await banco.apri({
      ambiente: amb({ macos: '', claude: null, login: null }),
      leggi_ricordo: { ok: { cartella: '/Users/prova/F', nome: 'Anna', versione_installer: '0.1.1', stato_cartella: 'pronta' } },
    });
    await ritorno.waitForFunction(() => !document.getElementById('bentornato-motore').hidden);
    assert.equal((await istantanea(ritorno)).bentornato.motore, "Claude Code non c'è più su questo computer: rifai l'installazione e lo rimettiamo noi.");
  });
});
