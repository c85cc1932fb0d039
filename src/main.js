// Fenduro QUARN: the setup wizard.
// Navigation, form checks, texts and animation classes only. Every effect on
// the Mac goes through window.__QUARN__.comando (a Promise that resolves with
// the result or rejects with an Italian message string).
'use strict';

const TOTALE = 4;
// Screen 0 is the welcome back, shown instead of screen 1 after a recorded setup.
const BENTORNATO = 0;
const ETICHETTE_ORBITA = ['bentornato', 'controllo del motore', 'collegamento al telefono', 'scelta della casa', 'installazione'];
const CIRCONFERENZA = 880;
// Install output kept for "Dettagli tecnici": the last lines only, each cut
// to a bounded length, so that an install that never stops talking cannot
// grow the page without end.
const RIGHE_TENUTE = 2000;
const LUNGHEZZA_RIGA = 2000;
// The live detail of the install is redrawn at most this often (five times a
// second), however fast the output comes.
const OGNI_MS = 200;
// The whole help address, body included, stays within this many characters:
// mail programs and the systems that hand the address over cut or refuse
// longer ones.
const LIMITE_MAILTO = 4000;

const stato = {
  passo: 1,
  telegram: 'dopo',
  cartella: '',
  nome: '',
  amb: null,
  installato: false,
  inCorso: false,
  avviato: false,
  passoPrecedente: undefined,
  autoInstallaFatto: false,
  autoLoginFatto: false,
  // The last install that failed: its message and its output, for the
  // technical journal of screen 4; null once Claude Code is there.
  installazioneFallita: null,
  // The setup recorded by an earlier launch ({cartella, nome}), or null.
  ricordo: null,
  // The last failure of an install, a sign-in or a run, for the help
  // message: {fase, errore, spiegazione, righe()}; null when none is pending.
  guasto: null,
  // The run's two report lines (kit engine, this Mac), once it has them.
  rapporto: null,
  // A folder of its own proposed inside a picked one: {campo, riga}, the
  // field's text it was proposed as and the line that says why.
  propria: null,
  // The last run failed: its explanation stays on screen 4 until the user acts.
  runFallita: false,
};

const $ = (id) => document.getElementById(id);
const pannello = $('pannello');
const btnAvanti = $('btn-avanti');
const btnIndietro = $('btn-indietro');
const btnInstalla = $('btn-installa-claude');
const btnLogin = $('btn-login-claude');
const RIGHE = ['riga-node', 'riga-claude', 'riga-login'];

// Pending 200 ms screen swap; a newer switch replaces it so that only the
// screen finally asked for is applied and runs its entry action.
let cambioInAttesa = null;

// A forward press during a swap would act on the screen being switched to:
// the second click of a double click on "Avanti" of screen 3 would be
// "Chiudi" of screen 4. Forward presses wait for the swap to end; going
// back does not.
const inCambio = () => cambioInAttesa !== null;

// ---------------------------------------------------------------- bridge

function comando(nome, argomenti) {
  try {
    const api = window.__QUARN__;
    return Promise.resolve(argomenti === undefined ? api.comando(nome) : api.comando(nome, argomenti));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Subscribes to the host's progress events of one command; gives back the
// unsubscribe. A host without the channel simply sends none.
function ascoltaAvanzamento(nomeComando, suRiga) {
  let smetti = null;
  try {
    const api = window.__QUARN__;
    if (api && typeof api.progresso === 'function') {
      smetti = api.progresso((evento) => {
        if (evento && evento.comando === nomeComando && typeof evento.riga === 'string') suRiga(evento.riga);
      });
    }
  } catch (_) {
    // no live progress; the command still runs
  }
  return () => {
    try {
      if (typeof smetti === 'function') smetti();
    } catch (_) {
      // already gone
    }
  };
}

// Terminal colour and cursor sequences (CSI, OSC and two-byte escapes).
const SEQUENZE_TERMINALE = /\x1b(?:\[[0-?]*[ -\/]*[@-~]|\][^\x07\x1b]*(?:\x07|\x1b\\)?|[@-_])/g;

// One line of a program's output as a person should read it: no terminal
// sequences, only what the last carriage return left on the line, no other
// control characters, and a bounded length.
function rigaLeggibile(grezza) {
  const pezzi = grezza.replace(SEQUENZE_TERMINALE, '').split('\r');
  const scritti = pezzi.filter((p) => p.trim() !== '');
  let riga = scritti.length > 0 ? scritti[scritti.length - 1] : '';
  riga = riga.replace(/\t/g, ' ').replace(/[\x00-\x1f\x7f]/g, '');
  return riga.length > LUNGHEZZA_RIGA ? riga.slice(0, LUNGHEZZA_RIGA - 1) + '…' : riga;
}

function messaggio(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

function chiudiFinestra() {
  try {
    Promise.resolve(window.__QUARN__.finestra.chiudi()).catch(() => {});
  } catch (_) {
    // the window stays open
  }
}

function presente(valore) {
  return valore !== null && valore !== undefined && valore !== '';
}

function vociAuto(amb) {
  if (!amb || amb.secco !== true || typeof amb.auto !== 'string' || amb.auto === '') return [];
  return amb.auto.split(',');
}

// ---------------------------------------------------------------- failures explained

// Refusals of the folder rules, as the native side words them.
const RIFIUTI_CARTELLA = [
  /^La cartella deve essere un percorso completo\.$/,
  /^Percorso non valido\.$/,
  /^Scegli una cartella dentro la tua home, non la home stessa\.$/,
  /^Non posso installare in \/.*\.$/,
  /^Scegli una cartella normale, per esempio dentro Documenti\.$/,
  /^A secco accetto solo cartelle sotto HOME\.$/,
];

const negato = (m) => /Permission denied|\(os error 13\)|Operation not permitted|\(os error 1\)|Read-only file system|\(os error 30\)/i.test(m);

// Recognisable causes of a failure, first match wins: what happened and what
// to do next, in a sentence for someone who does not program. `fasi` limits a
// cause to some steps: installa, accesso, cartella, controllo.
const CAUSE = [
  { prova: (m) => RIFIUTI_CARTELLA.some((r) => r.test(m.trim())), fasi: ['cartella', 'controllo'],
    testo: "Questa cartella non si può usare: torna indietro e scegline una dentro la tua home, per esempio in Documenti." },
  { prova: (m) => /No space left on device|\(os error 28\)|Disk quota exceeded|\(os error 69\)|\(os error 122\)/i.test(m),
    testo: "Il disco del Mac è pieno: libera un po' di spazio, per esempio svuotando il Cestino, e riprova." },
  { prova: negato, fasi: ['cartella', 'controllo'],
    testo: 'Il Mac non dà il permesso di usare questa cartella: torna indietro e scegline una tua, per esempio dentro Documenti.' },
  { prova: negato,
    testo: 'Il Mac non ha dato il permesso di scrivere i file che servono: controlla di usare il tuo account utente e riprova.' },
  { prova: (m) => /Could not resolve host|Couldn't resolve host|Could not resolve proxy|Failed to connect|Couldn't connect|Connection refused|Network is unreachable|No route to host|Connection timed out|Operation timed out|Timeout was reached|Temporary failure in name resolution|Name or service not known|nodename nor servname|curl: \((5|6|7|28)\)/i.test(m),
    testo: 'Il Mac non riesce a raggiungere internet: controlla il Wi-Fi o il cavo di rete e riprova.' },
  { prova: (m) => /transfer closed|Connection reset|Recv failure|Partial file|unexpected EOF|curl: \((18|56|92)\)/i.test(m),
    testo: "Lo scaricamento si è interrotto a metà: controlla che la connessione sia stabile e riprova." },
  { prova: (m) => /The requested URL returned error|HTTP error|\b(403|404|429|5\d\d) (Forbidden|Not Found|Too Many Requests|Internal Server Error|Bad Gateway|Service Unavailable|Gateway Timeout)|SSL certificate problem|certificate verify failed|curl: \((22|35|51|60)\)/i.test(m),
    testo: "Il sito ha rifiutato lo scaricamento: riprova tra qualche minuto; se si ripete, prova da un'altra rete." },
];

// The sentence for a failure in that step, or '' when the cause is not known.
function spiegazione(messaggioErrore, fase) {
  const m = String(messaggioErrore);
  const causa = CAUSE.find((c) => (!c.fasi || c.fasi.includes(fase)) && c.prova(m));
  return causa ? suQuestaMacchina(causa.testo) : '';
}

// The Linux edition has no macOS version in its report: our own texts speak
// of the computer there, not of a Mac.
function suQuestaMacchina(testo) {
  return stato.amb && stato.amb.macos === '' ? testo.replace(/\bMac\b/g, 'computer') : testo;
}

// The Italian sentence of a command's failure, for the line beside the
// control that failed: its first line, without the program's own words that
// follow it in brackets. The whole message stays in the technical journal.
function frase(err) {
  const riga = messaggio(err).split('\n')[0].trim();
  const m = /^(.*?[.!?])\s+\([\w.-]+: .*$/.exec(riga);
  return m ? m[1] : riga;
}

// Italian puts "ad" before a vowel: "scrivi ad aiuto@...".
const aOAd = (parola) => (/^[aeiouAEIOU]/.test(parola) ? 'ad ' : 'a ');

function consiglio(id, testo) {
  const el = $(id);
  el.textContent = testo || '';
  el.hidden = !testo;
}

// ---------------------------------------------------------------- frame

// Screen readers read a live region's news politely, and an error at once.
function annuncio(el, errore) {
  el.setAttribute('aria-live', errore ? 'assertive' : 'polite');
}

function chip(testo, cls) {
  annuncio($('stato-chip'), cls === 'errore');
  $('stato-chip').className = cls ? 'stato-chip ' + cls : 'stato-chip';
  $('stato-chip-testo').textContent = testo;
}

// A result line's explanation, when it has one, goes with it.
// One line of help text: its words, its kind ('errore', 'ok', …) and how a
// screen reader announces it.
function rigaAiuto(el, testo, tipo) {
  annuncio(el, tipo === 'errore');
  el.textContent = testo || '';
  el.className = tipo ? 'aiuto ' + tipo : 'aiuto';
  return el;
}

function esito(id, testo, tipo) {
  rigaAiuto($(id), testo, tipo);
  const spiega = $(id.replace(/-esito$/, '-consiglio'));
  if (spiega) consiglio(spiega.id, '');
}

function progresso(frazione) {
  const offset = Math.round((CIRCONFERENZA - CIRCONFERENZA * frazione) * 1000) / 1000;
  $('progresso').style.strokeDashoffset = String(offset);
}

function mostraVersione(amb) {
  const secco = amb.secco === true;
  $('secco').hidden = !secco;
  $('versione').textContent = 'v' + (amb.versione_app ?? '') + (secco ? ' · a secco' : '');
}

function mostra(n) {
  const cambio = n !== stato.passo || !stato.avviato;
  stato.passo = n;
  stato.avviato = true;
  if (cambioInAttesa !== null) {
    clearTimeout(cambioInAttesa);
    cambioInAttesa = null;
  }
  if (cambio && stato.passoPrecedente !== undefined) {
    pannello.classList.add('esce');
    cambioInAttesa = setTimeout(() => {
      cambioInAttesa = null;
      applica(n);
    }, 200);
  } else {
    applica(n);
  }
  stato.passoPrecedente = n;
}

function applica(n) {
  pannello.classList.remove('esce');

  for (const sezione of document.querySelectorAll('.schermata')) sezione.classList.remove('attiva');
  const sezione = document.querySelector('.schermata[data-passo="' + n + '"]');
  void sezione.offsetWidth; // restart the entry animation
  sezione.classList.add('attiva');

  // The welcome stands after the last screen: every step behind it.
  const dove = n === BENTORNATO ? TOTALE + 1 : n;
  for (const voce of document.querySelectorAll('#passi li[data-passo]')) {
    const p = Number(voce.dataset.passo);
    const saltato = p === 2 && p < dove && stato.telegram === 'dopo';
    voce.classList.toggle('attivo', p === dove);
    voce.classList.toggle('saltato', saltato);
    voce.classList.toggle('fatto', p < dove && !saltato);
  }
  $('binario-luce').style.width = ((Math.min(dove, TOTALE) - 1) * 75) / (TOTALE - 1) + '%';

  $('nucleo-testo').textContent = n === BENTORNATO ? 'OK' : String(n).padStart(2, '0');
  $('orbita-eti').textContent = ETICHETTE_ORBITA[n];
  $('orbita').classList.toggle('pronto', n === BENTORNATO || (n === TOTALE && stato.installato));
  progresso(n === BENTORNATO ? 1 : (0.6 * (n - 1)) / (TOTALE - 1));

  $('contatore').textContent = n === BENTORNATO ? 'Già installato' : 'Passo ' + n + ' di ' + TOTALE;
  btnIndietro.disabled = n <= 1 || stato.inCorso || (n === TOTALE && stato.installato);
  btnAvanti.querySelector('span').textContent = n === TOTALE || n === BENTORNATO ? 'Chiudi' : 'Avanti';
  btnAvanti.disabled = false;

  // Focus follows the screen, so that keyboard and screen-reader users start
  // at its heading, never on a control of the screen just left; screen 3
  // then gives it to the name field.
  sezione.querySelector('.titolo').focus({ preventScroll: true });

  if (n === BENTORNATO) preparaBentornato();
  else if (n === 1) controllaClaude();
  else if (n === 2) preparaTelegram();
  else if (n === 3) preparaCartella();
  else installa();
}

function avanti() {
  if (btnAvanti.disabled || inCambio()) return;
  if (stato.passo === 2) {
    saltaTelegram();
    return;
  }
  if (stato.passo === 3) {
    avantiDallaCasa();
    return;
  }
  if (stato.passo === TOTALE || stato.passo === BENTORNATO) {
    chiudiFinestra();
    return;
  }
  mostra(stato.passo + 1);
}

function indietro() {
  if (stato.passo > 1 && !btnIndietro.disabled) mostra(stato.passo - 1);
}

// ---------------------------------------------------------------- screen 1

// What each indicator's colour says, for those who do not see it.
const VOCI_SPIA = { attesa: 'controllo in corso', ok: 'a posto', no: 'manca', boh: 'da vedere' };

function spia(idRiga, statoSpia, dettaglio) {
  const riga = $(idRiga);
  const indicatore = riga.querySelector('.spia');
  indicatore.className = 'spia ' + statoSpia;
  indicatore.setAttribute('aria-label', VOCI_SPIA[statoSpia] || '');
  const el = riga.querySelector('.dettaglio');
  el.classList.remove('dal-vivo');
  el.textContent = dettaglio || '';
}

// The install's live detail: the latest line it printed (one line, cut with
// an ellipsis by the style), redrawn at most every OGNI_MS however fast the
// output comes, and the seconds since the install started. It stops by
// itself when a check rewrites the row.
function dettaglioDalVivo(idRiga) {
  const riga = $(idRiga);
  const el = riga.querySelector('.dettaglio');
  const tempo = riga.querySelector('.tempo');
  const inizio = performance.now();
  let ultima = null;
  let disegnata = -Infinity;
  let inAttesa = null;
  const vivo = () => el.classList.contains('dal-vivo');
  const disegnaRiga = () => {
    inAttesa = null;
    if (!vivo() || ultima === null) return;
    el.textContent = ultima;
    disegnata = performance.now();
  };
  const contaSecondi = () => {
    if (!vivo()) return ferma();
    const testo = Math.floor((performance.now() - inizio) / 1000) + ' s';
    if (tempo.textContent !== testo) tempo.textContent = testo;
  };
  el.classList.add('dal-vivo');
  tempo.hidden = false;
  contaSecondi();
  const orologio = setInterval(contaSecondi, OGNI_MS);
  function ferma() {
    clearInterval(orologio);
    clearTimeout(inAttesa);
    inAttesa = null;
    tempo.hidden = true;
    tempo.textContent = '';
  }
  return {
    riga(testo) {
      if (testo.trim() === '') return;
      ultima = testo.trim();
      if (inAttesa === null) inAttesa = setTimeout(disegnaRiga, Math.max(0, disegnata + OGNI_MS - performance.now()));
    },
    ferma,
  };
}

// Claude Code does not start below macOS 13: on such a Mac the install is
// refused (the native side says the same sentence) and not offered. An
// unknown version (empty) refuses nothing.
const MACOS_MINIMO = 13;
function rifiutoMacos(macos) {
  const versione = typeof macos === 'string' ? macos.trim() : '';
  const numero = /^v*(\d+)/.exec(versione);
  if (!numero || Number(numero[1]) >= MACOS_MINIMO) return '';
  return 'Claude Code funziona solo con macOS 13 o più recente, e questo Mac ha macOS ' + versione +
    ': non lo installo. Per aggiornare macOS apri Preferenze di Sistema → Aggiornamento Software. Se ' +
    'questo Mac non può andare oltre macOS ' + versione + ', Claude Code non può funzionare qui.';
}

// tieniEsito: leave the result line as it is (the check right after a failed
// install keeps "Non riuscita: ..." readable until the user acts again).
// dopoInstallazione: the check right after an install that ended well keeps
// its outcome readable until this check has its verdict.
async function controllaClaude(tieniEsito = false, dopoInstallazione = false) {
  for (const riga of RIGHE) spia(riga, 'attesa', 'controllo...');
  if (!tieniEsito && !dopoInstallazione) esito('claude-esito');
  chip('Controllo del Mac', 'lavoro');

  let amb;
  try {
    amb = await comando('ambiente');
  } catch (err) {
    if (!tieniEsito) esito('claude-esito', 'Controllo non riuscito: ' + messaggio(err), 'errore');
    chip('Controllo non riuscito', 'errore');
    return;
  }
  stato.amb = amb;
  mostraVersione(amb);

  if (presente(amb.node) && amb.node_ok === true && amb.node_origine === 'incorporato') {
    spia('riga-node', 'ok', amb.node + ", incorporato nell'app: il Mac non ne ha bisogno");
  } else if (presente(amb.node) && amb.node_ok === true) {
    spia('riga-node', 'ok', amb.node);
  } else if (presente(amb.node)) {
    spia('riga-node', 'no', amb.node + ": serve 20.19.3 o superiore e l'app non ha il suo Node");
  } else {
    spia('riga-node', 'no', "non trovato e l'app non ha il suo Node");
  }

  const claude = presente(amb.claude);
  const rifiuto = rifiutoMacos(amb.macos);
  // With Claude Code on the Mac, an earlier failed install no longer matters.
  if (claude) stato.installazioneFallita = null;
  if (claude) spia('riga-claude', 'ok', amb.claude);
  else if (rifiuto) spia('riga-claude', 'no', 'non installato: serve macOS 13 o più recente');
  else spia('riga-claude', 'no', 'non installato: ci pensiamo noi, premi "Installa Claude Code"');
  $('claude-macos').textContent = rifiuto;
  $('claude-macos').hidden = !rifiuto;
  btnInstalla.hidden = rifiuto !== '' && !claude;

  if (amb.login === true) spia('riga-login', 'ok', 'collegato');
  else if (amb.login === false) spia('riga-login', 'no', 'non ancora: premi "Accedi a Claude"');
  else spia('riga-login', 'boh', 'prima installa Claude Code');

  btnInstalla.disabled = claude || rifiuto !== '';
  btnLogin.disabled = !claude || amb.login === true;
  // What the sign-in asks of the user, said before it; the Keychain is the
  // Mac's alone (the Linux edition reports no macOS version).
  $('nota-accesso').hidden = amb.login === true || (rifiuto !== '' && !claude);
  $('nota-portachiavi').hidden = amb.macos === '';

  const pronto = claude && amb.login === true;
  if (!tieniEsito) {
    if (pronto) esito('claude-esito', 'Tutto pronto.', 'ok');
    // Without Claude Code on a Mac that cannot have it, the first start
    // would ask for nothing: the refusal above says it all.
    else if (rifiuto && !claude) esito('claude-esito');
    else esito('claude-esito', "Puoi andare avanti anche ora: il Fenduro ti chiederà l'accesso al primo avvio.");
  }
  chip(pronto ? 'Motore pronto' : 'Motore da completare');

  const voci = vociAuto(amb);
  if (voci.includes('installa') && !claude && !rifiuto && !stato.autoInstallaFatto) {
    stato.autoInstallaFatto = true;
    btnInstalla.click();
    return;
  }
  if (voci.includes('login') && claude && amb.login !== true && !stato.autoLoginFatto) {
    stato.autoLoginFatto = true;
    btnLogin.click();
  }
}

// A button switched off while it has the focus drops it. Unless the user
// has gone elsewhere meanwhile, the focus comes back to it, or to the first
// of the others that is on.
function ridaiFuoco(pulsanti) {
  const attivo = document.activeElement;
  if (attivo && attivo !== document.body && attivo !== pulsanti[0]) return;
  const dove = pulsanti.find((b) => !b.disabled);
  if (dove) dove.focus();
}

async function installaClaude() {
  const conFuoco = document.activeElement === btnInstalla;
  btnInstalla.disabled = true;
  spia('riga-claude', 'attesa', 'installazione in corso, circa un minuto...');
  esito('claude-esito', 'Scarico Claude Code dal sito ufficiale di Anthropic.');
  chip('Installo Claude Code', 'lavoro');

  const vivo = dettaglioDalVivo('riga-claude');
  // Bounded: trimmed back to RIGHE_TENUTE whenever it doubles.
  let uscita = [];
  const smetti = ascoltaAvanzamento('installa_claude', (grezza) => {
    for (const pezzo of grezza.split('\n')) {
      const riga = rigaLeggibile(pezzo);
      uscita.push(riga);
      vivo.riga(riga);
    }
    if (uscita.length >= 2 * RIGHE_TENUTE) uscita = uscita.slice(-RIGHE_TENUTE);
  });

  let fallita = false;
  try {
    const testo = await comando('installa_claude');
    stato.installazioneFallita = null;
    guastoRisolto();
    esito('claude-esito', presente(testo) ? String(testo) : '', 'ok');
  } catch (err) {
    fallita = true;
    const msg = messaggio(err);
    const righe = uscita.slice(-RIGHE_TENUTE);
    stato.installazioneFallita = { messaggio: msg, righe };
    esito('claude-esito', 'Non riuscita: ' + msg, 'errore');
    consiglio('claude-consiglio', spiegazione(msg, 'installa'));
    guastoAvvenuto('installa', msg, () => righe);
  } finally {
    smetti();
    vivo.ferma();
  }
  await controllaClaude(fallita, !fallita);
  if (conFuoco) ridaiFuoco([btnInstalla, btnLogin, $('btn-ricontrolla')]);
}

async function accediClaude() {
  try {
    const testo = await comando('login_claude');
    guastoRisolto();
    esito('claude-esito', presente(testo) ? String(testo) : '', 'ok');
  } catch (err) {
    const msg = messaggio(err);
    esito('claude-esito', 'Non riuscito: ' + msg, 'errore');
    consiglio('claude-consiglio', spiegazione(msg, 'accesso'));
    guastoAvvenuto('accesso', msg, () => []);
  }
}

// ---------------------------------------------------------------- screens 2 and 3

function preparaTelegram() {
  chip('Telefono: in attesa', 'attesa');
  esito('tg-esito');
}

function saltaTelegram() {
  stato.telegram = 'dopo';
  mostra(3);
}

function preparaCartella() {
  chip('Scelta della casa');
  const campo = $('cartella');
  if (campo.value === '' && stato.amb) campo.value = stato.amb.cartella_proposta ?? '';
  // The folder shown is checked at once: a proposal or an earlier choice
  // may no longer be usable.
  programmaVerifica(0);
  // Only while screen 3 is still the one shown: a hidden field never takes
  // the focus.
  setTimeout(() => {
    if (stato.passo === 3 && !inCambio()) $('nome').focus();
  }, 80);
}

// ------------------------------------------------ the folder checked where it is chosen

// The pause in typing after which the folder field is checked.
const PAUSA_VERIFICA = 400;
const NOME_CARTELLA_PROPRIA = 'Fenduro QUARN';
const GIA_FENDURO = "Qui c'è già un Fenduro: lo preparo di nuovo, senza toccare i file che ci sono.";
const ALTRI_FILE = 'In questa cartella ci sono già altri file: restano come sono, e il Fenduro mette i suoi accanto.';

let verificaProgrammata = null;
// Each check is numbered: only the latest one's answer is shown.
let ultimaVerifica = 0;

// The line under the folder field: the folder rules' refusal, or a word on
// what will happen there.
function rigaVerifica(testo, tipo) {
  rigaAiuto($('cartella-verifica'), testo, tipo).hidden = !testo;
  const campo = $('cartella');
  campo.classList.toggle('errore', tipo === 'errore');
  if (tipo === 'errore') campo.setAttribute('aria-invalid', 'true');
  else campo.removeAttribute('aria-invalid');
}

// {stato} or {errore} for the folder text, and whether it is the latest check.
async function verificaCartella(testo) {
  const numero = ++ultimaVerifica;
  let r;
  try {
    const risposta = await comando('controlla_cartella', { cartella: testo });
    r = { stato: risposta && typeof risposta === 'object' ? risposta.stato : undefined };
  } catch (err) {
    r = { errore: messaggio(err) };
  }
  r.ultima = numero === ultimaVerifica;
  return r;
}

function mostraVerifica(r) {
  if (r.errore !== undefined) {
    rigaVerifica(r.errore, 'errore');
    return;
  }
  const propria = stato.propria && $('cartella').value === stato.propria.campo;
  if (propria && (r.stato === 'nuova' || r.stato === 'vuota')) rigaVerifica(stato.propria.riga);
  else if (r.stato === 'fenduro') rigaVerifica(GIA_FENDURO);
  else if (r.stato === 'altro') rigaVerifica(ALTRI_FILE);
  else rigaVerifica('');
}

async function verificaCampo() {
  verificaProgrammata = null;
  const testo = $('cartella').value;
  if (testo.trim() === '') {
    ultimaVerifica += 1; // an answer still on its way is about another text
    rigaVerifica('');
    return;
  }
  const r = await verificaCartella(testo);
  if (r.ultima && $('cartella').value === testo) mostraVerifica(r);
}

function programmaVerifica(attesa) {
  clearTimeout(verificaProgrammata);
  verificaProgrammata = setTimeout(verificaCampo, attesa);
}

function cartellaCambiata() {
  const campo = $('cartella');
  if (stato.propria && campo.value !== stato.propria.campo) stato.propria = null;
  if (campo.value.trim() !== '' && $('cartella-esito').textContent === SCEGLI_CARTELLA) esito('cartella-esito');
  programmaVerifica(PAUSA_VERIFICA);
}

// The folder's own name, for the line that says where its own folder goes.
function nomeCartella(percorso) {
  const parti = percorso.replace(/\/+$/, '').split('/');
  return parti[parti.length - 1] || percorso;
}

// A picked folder that holds other things gets a folder of its own inside
// it, so that the starter set never mixes with the user's documents.
async function scegliCartella() {
  let percorso;
  try {
    percorso = await comando('scegli_cartella');
  } catch (err) {
    esito('cartella-esito', messaggio(err), 'errore');
    return;
  }
  if (typeof percorso !== 'string' || percorso === '') return;
  clearTimeout(verificaProgrammata);
  const campo = $('cartella');
  if ($('cartella-esito').textContent === SCEGLI_CARTELLA) esito('cartella-esito');
  const r = await verificaCartella(percorso);
  if (r.stato !== 'altro') {
    stato.propria = null;
    campo.value = percorso;
    if (r.ultima) mostraVerifica(r);
    return;
  }
  const dentro = percorso.replace(/\/+$/, '') + '/' + NOME_CARTELLA_PROPRIA;
  stato.propria = {
    campo: dentro,
    riga: 'Dentro ' + nomeCartella(percorso) + ' creo la cartella ' + NOME_CARTELLA_PROPRIA + ', così i tuoi file restano separati.',
  };
  campo.value = dentro;
  const interna = await verificaCartella(dentro);
  if (interna.ultima && campo.value === dentro) mostraVerifica(interna);
}

const NOME_LUNGO = 'Il nome è troppo lungo: al massimo 80 caratteri (le lettere accentate e quelle di altri alfabeti ne contano 2 o più).';
const NOME_VUOTO = 'Scrivi come ti chiami: il Fenduro firma e risponde a nome tuo.';
const SCEGLI_CARTELLA = 'Scegli una cartella.';

// The native side counts the name's UTF-8 bytes: an accented letter is two.
const nomeTroppoLungo = (nome) => new TextEncoder().encode(nome).length > 80;

// A name hint goes as soon as the name it asked for is there.
function nomeCambiato() {
  const campo = $('nome');
  const nome = campo.value.trim();
  if (!campo.classList.contains('errore') || nome === '' || nomeTroppoLungo(nome)) return;
  campo.classList.remove('errore');
  const testo = $('cartella-esito').textContent;
  if (testo === NOME_VUOTO || testo === NOME_LUNGO) esito('cartella-esito');
}

// The checks of screen 3 that need no command: {cartella, nome} trimmed, or
// null with the reason shown.
function controllaCasa() {
  const cartella = $('cartella').value.trim();
  const campoNome = $('nome');
  const nome = campoNome.value.trim();
  if (cartella === '') {
    esito('cartella-esito', SCEGLI_CARTELLA, 'errore');
    return null;
  }
  const troppoLungo = nomeTroppoLungo(nome);
  if (nome === '' || troppoLungo) {
    esito('cartella-esito', troppoLungo ? NOME_LUNGO : NOME_VUOTO, 'errore');
    campoNome.classList.add('errore');
    campoNome.focus();
    return null;
  }
  campoNome.classList.remove('errore');
  return { cartella, nome };
}

// "Avanti" on screen 3: the folder rules decide here, so that a folder the
// run would refuse keeps the user on this screen with the reason under the
// field.
let casaInVerifica = false;
async function avantiDallaCasa() {
  if (casaInVerifica) return;
  const scelta = controllaCasa();
  if (!scelta) return;
  casaInVerifica = true;
  clearTimeout(verificaProgrammata);
  let r;
  try {
    r = await verificaCartella(scelta.cartella);
  } finally {
    casaInVerifica = false;
  }
  if (stato.passo !== 3 || inCambio()) return; // the user has gone back meanwhile
  if ($('cartella').value.trim() === scelta.cartella) mostraVerifica(r);
  if (r.errore !== undefined) {
    $('cartella').focus();
    return;
  }
  stato.cartella = scelta.cartella;
  stato.nome = scelta.nome;
  mostra(4);
}

// ---------------------------------------------------------------- screen 4

// Appends lines to the journal in one write, so that a long block (the
// output of a failed install) costs one layout, not one per line.
function registro(...righe) {
  const el = $('registro');
  el.append((el.firstChild ? '\n' : '') + righe.join('\n'));
  el.scrollTop = el.scrollHeight;
}

const VOCI_COMPITO = { '': 'da fare', corso: 'in corso', fatto: 'fatto', errore: 'non riuscito' };

function compito(id, cls) {
  $(id).className = cls;
  $(id).querySelector('.segno').setAttribute('aria-label', VOCI_COMPITO[cls] ?? '');
}

function testiFine(numero, parola, riga1, riga2, sotto) {
  const occhiello = $('occhiello-fine');
  occhiello.querySelector('.occhiello-num').textContent = numero;
  occhiello.querySelector('.occhiello-testo').textContent = parola;
  const enfasi = document.createElement('em');
  enfasi.textContent = riga2;
  $('titolo-fine').replaceChildren(riga1, document.createElement('br'), enfasi);
  $('sotto-fine').textContent = sotto;
}

function emailAiuto() {
  return document.querySelector('#link-fine [data-email]').dataset.email;
}

async function installa() {
  if (stato.installato || stato.inCorso) return;
  let segnala = '';
  stato.inCorso = true;
  btnAvanti.disabled = true;
  btnIndietro.disabled = true;
  $('registro').textContent = '';
  $('azioni-fine').hidden = true;
  $('orbita').classList.remove('pronto');
  compito('compito-cartella', '');
  compito('compito-controllo', '');
  testiFine('04', 'Un minuto', 'Sto preparando', 'il tuo Fenduro.', 'Cartella, moduli, primo controllo. Resta a guardare.');
  chip('Installazione in corso', 'lavoro');
  progresso(0.1);
  $('link-fine').hidden = true;
  $('fine-ritorno').hidden = true;
  consiglio('fine-consiglio', '');
  consiglio('fine-segnala', '');
  consiglio('fine-primavolta', '');
  accantoFine('');
  stato.runFallita = false;
  stato.rapporto = null;

  let riuscita = false;
  let fase = 'cartella';
  let errore = '';
  try {
    const cartella = stato.cartella;
    compito('compito-cartella', 'corso');
    $('orbita-eti').textContent = 'preparo la cartella';
    registro('Preparo la cartella ' + cartella);
    const righe = await comando('prepara_cartella', { cartella, nome: stato.nome, telegram: stato.telegram });
    for (const riga of righe) registro(String(riga));

    stato.rapporto = await righeRapporto(cartella, (riga) => registro(riga));

    compito('compito-cartella', 'fatto');
    progresso(0.4);
    progresso(0.75);

    fase = 'controllo';
    compito('compito-controllo', 'corso');
    $('orbita-eti').textContent = 'primo controllo';
    registro('Controllo finale...');
    const risultato = await comando('esegui_kit', { cartella, argomenti: ['stato'] });
    registro(String(risultato.testo).trim());
    compito('compito-controllo', 'fatto');
    if (Number(risultato.codice) !== 0) segnala = segnalazione(risultato);
    riuscita = true;
  } catch (err) {
    errore = messaggio(err);
    registro('ERRORE: ' + errore);
    for (const voce of document.querySelectorAll('#compiti > li.corso')) compito(voce.id, 'errore');
  }

  // An install of Claude Code that failed earlier goes on record here too,
  // with its output, so that it reaches support with the rest.
  const installazione = stato.installazioneFallita;
  if (installazione) {
    registro('Installazione di Claude Code non riuscita: ' + installazione.messaggio, ...installazione.righe);
  }

  // The next launch welcomes the user back; a record that cannot be written
  // costs only that, and the journal says why.
  let ricordato = false;
  if (riuscita) {
    try {
      await comando('salva_ricordo', { cartella: stato.cartella, nome: stato.nome });
      ricordato = true;
    } catch (err) {
      registro('Non riesco a ricordare la cartella per la prossima volta: ' + messaggio(err));
    }
    guastoRisolto();
  } else {
    guastoAvvenuto(fase, errore, righeRegistro);
  }

  stato.inCorso = false;
  // Without Claude Code the folder is ready but the assistant is not: the
  // run may be done again once the engine is there.
  const senzaMotore = riuscita && stato.amb !== null && !presente(stato.amb.claude);
  stato.installato = riuscita && !senzaMotore;
  stato.runFallita = !riuscita;

  if (riuscita) {
    progresso(1);
    $('azioni-fine').hidden = false;
    $('link-fine').hidden = false;
    $('btn-fine-motore').hidden = !senzaMotore;
    $('btn-apri-claude').hidden = senzaMotore;
    consiglio('fine-segnala', segnala);
    if (senzaMotore) {
      testiFine('04', 'Quasi fatto', 'La cartella', 'è pronta.',
        'Manca ancora Claude Code, il motore del Fenduro: installalo dal primo passo, poi torna qui e il Fenduro parte.');
      $('orbita-eti').textContent = 'manca il motore';
      chip('Motore da completare');
      btnIndietro.disabled = false;
    } else {
      testiFine('04', 'Fatto', 'Il tuo Fenduro', 'è pronto.',
        'Si apre nella sua cartella con "Apri il Fenduro". Telegram lo colleghi quando arriva il Fenduro ospitato: intanto lavora dal Mac.');
      $('orbita').classList.add('pronto');
      $('orbita-eti').textContent = 'pronto';
      $('nucleo-testo').textContent = 'OK';
      chip('Fenduro pronto');
      consiglio('fine-primavolta', PRIMA_VOLTA);
    }
    $('fine-ritorno').hidden = !ricordato;
  } else {
    progresso(0.75);
    const email = emailAiuto();
    testiFine('04', 'Un intoppo', 'Qualcosa', 'non è andato.',
      'Nessun danno: torna indietro e riprova. Se si ripete, scrivi ' + aOAd(email) + email + ' con i dettagli tecnici qui sotto.');
    $('link-fine').hidden = false;
    consiglio('fine-consiglio', spiegazione(errore, fase));
    document.querySelector('.dettagli').open = true;
    $('orbita-eti').textContent = 'fermo';
    chip('Serve una mano', 'errore');
    btnIndietro.disabled = false;
  }
  btnAvanti.disabled = false;

  if (vociAuto(stato.amb).includes('dettagli')) {
    document.querySelector('.dettagli').open = true;
    $('registro').scrollTop = 0;
  }
  // The outcome is read from the top: the heading, then the way on (the end
  // buttons and the help links stand before the journal pane for this).
  document.querySelector('.schermata[data-passo="4"]').scrollTop = 0;
}

// What the person meets the first time the assistant starts.
const PRIMA_VOLTA = 'La prima volta, nel Terminale, Claude Code ti chiede se ti fidi di questa cartella: rispondi di sì. '
  + 'Può anche aprire il browser per farti accedere al tuo account Claude.';

// What a first check that found something says, in plain words: its last line.
function segnalazione(risultato) {
  const righe = String(risultato.testo).split('\n').map(rigaLeggibile).filter((r) => r.trim() !== '');
  if (righe.length === 0) {
    return 'Il primo controllo segnala un problema (codice ' + risultato.codice + '): i dettagli sono in "Dettagli tecnici".';
  }
  return 'Il primo controllo segnala: ' + righe[righe.length - 1].trim();
}

// Where the system's settings let the installer drive Terminale again.
function dovePermettere() {
  const versione = stato.amb && typeof stato.amb.macos === 'string' ? parseInt(stato.amb.macos, 10) : NaN;
  return versione < 13
    ? 'Preferenze di Sistema → Sicurezza e privacy → Privacy → Automazione → Fenduro QUARN → Terminale'
    : 'Impostazioni di Sistema → Privacy e sicurezza → Automazione → Fenduro QUARN → Terminale';
}

// The line beside the end buttons and the help links.
function accantoFine(testo, tipo) {
  rigaAiuto($('fine-esito'), testo, tipo).hidden = !testo;
}

// An end button or a help link pressed. A failure shows beside the controls
// as its Italian sentence (the whole message goes to `giornale` when there
// is one) and a success takes it away; "Apri il Fenduro" may answer that
// Terminale refused the installer's commands and the launcher was opened
// instead, which is shown with where to allow them.
function apri(nomeComando, argomenti, prefisso, accanto, giornale) {
  return comando(nomeComando, argomenti).then((risposta) => {
    if (nomeComando === 'apri_fenduro' && typeof risposta === 'string' && risposta.trim() !== '') {
      if (giornale) giornale('Apri il Fenduro: ' + risposta);
      accanto(frase(risposta) + ' Per lasciarlo fare la prossima volta: ' + dovePermettere() + '.');
    } else {
      accanto('');
    }
  }, (err) => {
    if (giornale) giornale(prefisso + messaggio(err));
    accanto(frase(err), 'errore');
  });
}

// The two report lines of a run: the kit engine of the folder's client and
// this Mac. A report that fails says so in its own line.
async function righeRapporto(cartella, suRiga = () => {}) {
  const righe = [];
  const aggiungi = (riga) => {
    righe.push(riga);
    suRiga(riga);
  };
  try {
    aggiungi('Motore del Kit: ' + (await comando('motore_kit', { cartella })));
  } catch (err) {
    aggiungi('Motore del Kit: ' + messaggio(err));
  }
  try {
    aggiungi(String(await comando('questo_mac')));
  } catch (err) {
    aggiungi('Questo Mac: ' + messaggio(err));
  }
  return righe;
}

function righeRegistro() {
  const testo = $('registro').textContent;
  return testo === '' ? [] : testo.split('\n');
}

// ---------------------------------------------------------------- help message

const FASI_GUASTO = {
  installa: 'installazione di Claude Code',
  accesso: 'accesso a Claude',
  cartella: 'preparazione della cartella',
  controllo: 'primo controllo',
};

function guastoAvvenuto(fase, errore, righe) {
  stato.guasto = { fase, errore, spiegazione: spiegazione(errore, fase), righe };
  if (fase === 'installa' || fase === 'accesso') $('link-motore').hidden = false;
}

function guastoRisolto() {
  stato.guasto = null;
  $('link-motore').hidden = true;
}

// Lone halves of a surrogate pair cannot be percent-encoded. Read left to
// right, a high half followed by a low one is a pair and stays; any other
// half stands alone and becomes U+FFFD. (No lookbehind: older WebKit
// refuses the whole script over one.)
const META_O_COPPIA = /[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g;

function senzaSpaiati(testo) {
  return String(testo).replace(META_O_COPPIA, (m) => (m.length === 2 ? m : '\uFFFD'));
}

// The user's home directory written as ~ wherever it starts a path: the
// message goes out by mail, and the account name is nobody else's business.
function senzaHome(testo, home) {
  testo = senzaSpaiati(testo);
  if (typeof home !== 'string' || home.length < 2 || !home.startsWith('/')) return testo;
  // However the path is written: repeated slashes count as one, and the
  // home may end a sentence (followed by a full stop).
  const parti = home.split('/').filter((p) => p !== '');
  if (parti.length === 0) return testo;
  const esc = '/+' + parti.map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('/+');
  return testo.replace(new RegExp(esc + '(?=$|[/\\s\'"):;,.])', 'g'), '~');
}

// A field of the message's head on one line, as the journal shows a line:
// what the last carriage return left, so that a progress line written over
// itself can never start a line of its own in the message.
function unaRiga(testo) {
  return String(testo).split('\n').map(rigaLeggibile).filter((r) => r.trim() !== '').join(' · ');
}

const codifica = (testo) => encodeURIComponent(testo);
const A_CAPO = codifica('\r\n').length;

// The help address for `base` (the link's mailto target, which already holds
// a subject): with a body that tells support what failed, where, on which
// installer and Mac, and the journal's last lines. The whole address stays
// within LIMITE_MAILTO characters: the oldest journal lines go first, then,
// if the rest alone is too long, its end is cut.
function indirizzoAiuto(base, guasto, rapporto, versione, home) {
  const testa = [
    "Ciao, qualcosa non è andato nell'installazione del Fenduro.",
    '',
    'Passo: ' + (FASI_GUASTO[guasto.fase] || guasto.fase),
    'Errore: ' + unaRiga(guasto.errore),
  ];
  if (guasto.spiegazione) testa.push('Spiegazione: ' + guasto.spiegazione);
  testa.push('Versione dell\'installer: ' + (versione || '?'), ...rapporto.map(unaRiga));
  const righe = [];
  for (const r of guasto.righe()) for (const pezzo of String(r).split('\n')) righe.push(senzaHome(rigaLeggibile(pezzo), home));
  const prefisso = base + '&body=';
  let corpo = testa.map((r) => senzaHome(r, home)).join('\r\n');
  let spazio = LIMITE_MAILTO - prefisso.length - codifica(corpo).length;
  const titolo = '\r\n\r\nRegistro tecnico, ultime righe:';
  const tenute = [];
  if (righe.length > 0 && spazio > codifica(titolo).length) {
    spazio -= codifica(titolo).length;
    for (let i = righe.length - 1; i >= 0; i -= 1) {
      const costo = A_CAPO + codifica(righe[i]).length;
      if (costo > spazio) break;
      spazio -= costo;
      tenute.unshift(righe[i]);
    }
    if (tenute.length > 0) corpo += titolo + '\r\n' + tenute.join('\r\n');
  }
  if (spazio < 0) {
    // The rest alone is too long (a very long error): cut, on whole characters.
    const segni = Array.from(corpo);
    let lunghezza = prefisso.length + codifica('…').length;
    let fine = 0;
    while (fine < segni.length && lunghezza + codifica(segni[fine]).length <= LIMITE_MAILTO) {
      lunghezza += codifica(segni[fine]).length;
      fine += 1;
    }
    corpo = segni.slice(0, fine).join('') + '…';
  }
  return prefisso + codifica(corpo);
}

// A help link pressed: the plain address, or, after a failure, the address
// with the body that describes it. Errors go where the link stands.
async function chiediAiuto(link, accanto, giornale) {
  let url = link.dataset.link;
  const guasto = stato.guasto;
  if (guasto && 'email' in link.dataset) {
    const rapporto = stato.rapporto ?? (await righeRapporto(stato.cartella || stato.amb?.cartella_proposta || ''));
    url = indirizzoAiuto(url, guasto, rapporto, stato.amb?.versione_app, stato.amb?.home);
  }
  apri('apri_link', { url }, 'Non riesco ad aprire il link: ', accanto, giornale);
}

// ---------------------------------------------------------------- welcome back

const MOTORE_NON_PIU = "Claude Code non c'è più su questo Mac: rifai l'installazione e lo rimettiamo noi.";
const MOTORE_NON_ANCORA = "Claude Code non è ancora installato su questo Mac: rifai l'installazione e lo installiamo noi.";

// The welcome for the record's state: a folder ready, a folder no longer
// where it was (find it, or set up again), or a folder the rules refuse now.
function preparaBentornato() {
  const ricordo = stato.ricordo;
  const pronta = ricordo.stato === 'pronta';
  const mancante = ricordo.stato === 'mancante';
  $('bentornato-nome').textContent = ricordo.nome;
  $('bentornato-cartella').textContent = ricordo.cartella;
  $('bentornato-titolo').textContent = pronta ? 'Il tuo Fenduro ti aspetta.'
    : mancante ? 'Non trovo il tuo Fenduro.' : 'La sua cartella non va più bene.';
  $('bentornato-dove').textContent = pronta ? 'Vive nella cartella' : mancante ? 'Non è più nella cartella' : 'Viveva nella cartella';
  $('bentornato-dopo').textContent = mancante ? ": forse l'hai spostata o le hai cambiato nome." : '.';
  consiglio('bentornato-motivo', '');
  if (ricordo.stato === 'rifiutata') motivoRifiuto(ricordo.cartella);
  // The start-up report is the engine check; without one, nothing is known
  // to be missing.
  const manca = stato.amb !== null && !presente(stato.amb.claude);
  chip(pronta && !manca ? 'Fenduro pronto' : 'Motore da completare');
  if (!pronta) chip(mancante ? 'Cartella da ritrovare' : 'Cartella da cambiare');
  consiglio('bentornato-motore', manca ? suQuestaMacchina(ricordo.claudeInstallato === false ? MOTORE_NON_ANCORA : MOTORE_NON_PIU) : '');
  const apribile = pronta && !manca;
  $('btn-bentornato-apri').hidden = !apribile;
  $('btn-bentornato-cartella').hidden = !pronta;
  $('btn-bentornato-cerca').hidden = !mancante;
  consiglio('bentornato-primavolta', apribile ? PRIMA_VOLTA : '');
  const rifai = $('btn-rifai');
  const rifaiPrima = !apribile && !mancante;
  rifai.className = rifaiPrima ? 'btn btn-primario' : mancante ? 'btn btn-secondario' : 'btn btn-link';
  if (rifaiPrima) $('azioni-bentornato').prepend(rifai);
  else $('azioni-bentornato').append(rifai);
}

// Why the recorded folder cannot be used now, in the rules' own sentence.
async function motivoRifiuto(cartella) {
  const r = await verificaCartella(cartella);
  if (stato.passo !== BENTORNATO || !stato.ricordo || stato.ricordo.cartella !== cartella) return;
  consiglio('bentornato-motivo', r.errore !== undefined ? r.errore
    : "Questa cartella ora non si può usare: rifai l'installazione e scegline un'altra.");
}

function esitoBentornato(testo, tipo) {
  esito('bentornato-esito', testo, tipo);
}

// "Cerca dov'è ora": the folder dialog; a prepared folder there becomes the
// recorded one, and the welcome opens on it.
async function cercaCartella() {
  let percorso;
  try {
    percorso = await comando('scegli_cartella');
  } catch (err) {
    esitoBentornato(frase(err), 'errore');
    return;
  }
  if (typeof percorso !== 'string' || percorso === '') return;
  const r = await verificaCartella(percorso);
  if (r.errore !== undefined) {
    esitoBentornato(r.errore, 'errore');
    return;
  }
  if (r.stato !== 'fenduro') {
    esitoBentornato('In ' + nomeCartella(percorso) + " non c'è il tuo Fenduro: scegli la cartella che avevi preparato, oppure rifai l'installazione.", 'errore');
    return;
  }
  let nota = '';
  try {
    await comando('salva_ricordo', { cartella: percorso, nome: stato.ricordo.nome });
  } catch (err) {
    nota = 'Non riesco a ricordare la cartella per la prossima volta: ' + frase(err);
  }
  // "Cerca dov'è ora" goes with the folder found: the way on takes its focus.
  const cerca = $('btn-bentornato-cerca');
  const conFuoco = document.activeElement === cerca || document.activeElement === document.body;
  stato.ricordo = { ...stato.ricordo, cartella: percorso, stato: 'pronta' };
  preparaBentornato();
  if (conFuoco) {
    const dove = [...$('azioni-bentornato').children].find((b) => !b.hidden);
    if (dove) dove.focus();
  }
  esitoBentornato(nota || 'Trovato: il tuo Fenduro ora vive qui.', nota ? 'errore' : 'ok');
}

// Through the setup again from screen 1, the folder and the name as recorded.
function rifai() {
  if (inCambio()) return;
  $('cartella').value = stato.ricordo.cartella;
  $('nome').value = stato.ricordo.nome;
  mostra(1);
}

// The record of an earlier setup when it is whole, with its folder's state
// (pronta, mancante, rifiutata); null otherwise, whatever the answer was.
async function leggiRicordo() {
  let r;
  try {
    r = await comando('leggi_ricordo');
  } catch (_) {
    return null;
  }
  if (!r || typeof r !== 'object' || !['pronta', 'mancante', 'rifiutata'].includes(r.stato_cartella)) return null;
  if (typeof r.cartella !== 'string' || r.cartella.trim() === '') return null;
  if (typeof r.nome !== 'string' || r.nome.trim() === '') return null;
  return {
    cartella: r.cartella,
    nome: r.nome.trim(),
    stato: r.stato_cartella,
    // false: written while Claude Code was not installed; null: not known.
    claudeInstallato: typeof r.claude_installato === 'boolean' ? r.claude_installato : null,
  };
}

// ---------------------------------------------------------------- wiring

btnAvanti.addEventListener('click', avanti);
btnIndietro.addEventListener('click', indietro);
btnInstalla.addEventListener('click', installaClaude);
btnLogin.addEventListener('click', accediClaude);
$('btn-ricontrolla').addEventListener('click', () => controllaClaude());
$('btn-tg-dopo').addEventListener('click', () => {
  if (!inCambio()) saltaTelegram();
});
$('btn-scegli').addEventListener('click', scegliCartella);
$('cartella').addEventListener('input', cartellaCambiata);
$('nome').addEventListener('input', nomeCambiato);
$('btn-apri-claude').addEventListener('click', () =>
  apri('apri_fenduro', { cartella: stato.cartella }, 'Non riesco ad aprire: ', accantoFine, registro));
$('btn-apri-cartella').addEventListener('click', () =>
  apri('apri_cartella', { cartella: stato.cartella }, 'Non riesco ad aprire: ', accantoFine, registro));
$('btn-fine-motore').addEventListener('click', () => {
  if (!inCambio() && !stato.inCorso) mostra(1);
});
for (const link of document.querySelectorAll('#link-fine [data-link]')) {
  link.addEventListener('click', () => chiediAiuto(link, accantoFine, registro));
}
for (const link of document.querySelectorAll('#link-motore [data-link]')) {
  link.addEventListener('click', () => chiediAiuto(link, (testo, tipo) => {
    if (tipo === 'errore') esito('claude-esito', 'Non riesco ad aprire il link: ' + testo, 'errore');
  }));
}
$('btn-bentornato-apri').addEventListener('click', () =>
  apri('apri_fenduro', { cartella: stato.ricordo.cartella }, 'Non riesco ad aprire: ', esitoBentornato));
$('btn-bentornato-cartella').addEventListener('click', () =>
  apri('apri_cartella', { cartella: stato.ricordo.cartella }, 'Non riesco ad aprire: ', esitoBentornato));
$('btn-bentornato-cerca').addEventListener('click', cercaCartella);
$('btn-rifai').addEventListener('click', rifai);

// ---------------------------------------------------------------- motion at rest

// The endless motion (the aurora, the scan line, the orbit, pulses and
// spinners) is moved here in ticks, 12.5 a second, rather than by the
// engine at the screen's rate: without a GPU each frame of the web view
// costs the same whatever little changed, and sixty of them a second kept
// a whole core busy while the wizard only waited (the aurora's drift moves
// a few pixels a second). Each endless animation is paused and its time set
// on every tick from the document's clock, so its easing and its place at
// any tick stay what the style sheet says; the aurora's time moves only
// every fifth tick, in the same tick for all three blobs. While the window
// is hidden or minimised nothing is moved at all. With reduced motion the
// style sheet leaves no endless motion to move.
const TICK_MS = 80;
const TICK_AURORA_MS = 400;
const inizioAnimazione = new WeakMap();

function battito() {
  if (document.hidden === true) return;
  const adesso = document.timeline.currentTime;
  if (adesso === null) return;
  for (const a of document.getAnimations()) {
    if (a.effect === null || a.effect.getComputedTiming().iterations !== Infinity) continue;
    if (!inizioAnimazione.has(a)) {
      inizioAnimazione.set(a, adesso - (a.currentTime || 0));
      a.pause();
    }
    const bersaglio = a.effect.target;
    const passo = bersaglio && bersaglio.classList.contains('aurora') ? TICK_AURORA_MS : TICK_MS;
    // Ticks fall on the document's clock, the same for every animation;
    // one that has just started is held at its start until its first tick
    // (a time before it would leave it undrawn).
    const tempo = Math.max(0, Math.floor(adesso / passo) * passo - inizioAnimazione.get(a));
    if (a.currentTime !== tempo) a.currentTime = tempo;
  }
}

if (typeof document.getAnimations === 'function' && document.timeline) {
  setInterval(battito, TICK_MS);
  document.addEventListener('visibilitychange', battito);
}

// Enter moves forward from anywhere but a button, the journal pane's summary
// and the journal itself, which takes the focus only to be read and scrolled.
document.addEventListener('keydown', (evento) => {
  if (evento.key !== 'Enter' || evento.isComposing) return;
  const bersaglio = evento.target;
  if (bersaglio instanceof Element && bersaglio.closest('button, summary, #registro')) return;
  evento.preventDefault();
  // A failure on screen may still be read: Enter is no way to close the
  // window then, only "Chiudi" itself is.
  if (stato.passo === TOTALE && stato.runFallita) return;
  if (stato.passo === BENTORNATO && $('bentornato-esito').classList.contains('errore')) return;
  avanti();
});

// ---------------------------------------------------------------- start-up

async function avvio() {
  try {
    const amb = await comando('ambiente');
    if (amb && typeof amb === 'object') {
      stato.amb = amb;
      mostraVersione(amb);
    }
  } catch (_) {
    // silent: screen 1's own check shows the failure
  }
  const amb = stato.amb;
  let iniziale = 1;
  if (amb && amb.secco === true && Number.isInteger(amb.passo_iniziale) && amb.passo_iniziale !== 0) {
    iniziale = amb.passo_iniziale;
  }
  if (iniziale > 1) {
    stato.nome = 'Prova';
    $('nome').value = 'Prova';
    stato.cartella = amb.cartella_proposta ?? '';
  } else {
    stato.ricordo = await leggiRicordo();
  }
  mostra(stato.ricordo ? BENTORNATO : Math.min(TOTALE, Math.max(1, iniziale)));
}

avvio();
