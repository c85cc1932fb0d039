// Fenduro QUARN: the setup wizard.
// Navigation, form checks, texts and animation classes only. Every effect on
// the Mac goes through window.__QUARN__.comando (a Promise that resolves with
// the result or rejects with an Italian message string).
'use strict';

const TOTALE = 4;
const ETICHETTE_ORBITA = ['', 'controllo del motore', 'collegamento al telefono', 'scelta della casa', 'installazione'];
const CIRCONFERENZA = 880;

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

// ---------------------------------------------------------------- bridge

function comando(nome, argomenti) {
  try {
    const api = window.__QUARN__;
    return Promise.resolve(argomenti === undefined ? api.comando(nome) : api.comando(nome, argomenti));
  } catch (err) {
    return Promise.reject(err);
  }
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

// ---------------------------------------------------------------- frame

function chip(testo, cls) {
  $('stato-chip').className = cls ? 'stato-chip ' + cls : 'stato-chip';
  $('stato-chip-testo').textContent = testo;
}

function esito(id, testo, tipo) {
  const el = $(id);
  el.textContent = testo || '';
  el.className = tipo ? 'aiuto ' + tipo : 'aiuto';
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

  for (const voce of document.querySelectorAll('#passi li[data-passo]')) {
    const p = Number(voce.dataset.passo);
    const saltato = p === 2 && p < n && stato.telegram === 'dopo';
    voce.classList.toggle('attivo', p === n);
    voce.classList.toggle('saltato', saltato);
    voce.classList.toggle('fatto', p < n && !saltato);
  }
  $('binario-luce').style.width = ((n - 1) * 75) / (TOTALE - 1) + '%';

  $('nucleo-testo').textContent = String(n).padStart(2, '0');
  $('orbita-eti').textContent = ETICHETTE_ORBITA[n];
  progresso((0.6 * (n - 1)) / (TOTALE - 1));

  $('contatore').textContent = 'Passo ' + n + ' di ' + TOTALE;
  btnIndietro.disabled = n === 1 || stato.inCorso || (n === TOTALE && stato.installato);
  btnAvanti.querySelector('span').textContent = n === TOTALE ? 'Chiudi' : 'Avanti';
  btnAvanti.disabled = false;

  if (n === 1) controllaClaude();
  else if (n === 2) preparaTelegram();
  else if (n === 3) preparaCartella();
  else installa();
}

function avanti() {
  if (btnAvanti.disabled) return;
  if (stato.passo === 2) {
    saltaTelegram();
    return;
  }
  if (stato.passo === 3 && !controllaCasa()) return;
  if (stato.passo === TOTALE) {
    chiudiFinestra();
    return;
  }
  mostra(stato.passo + 1);
}

function indietro() {
  if (stato.passo > 1 && !btnIndietro.disabled) mostra(stato.passo - 1);
}

// ---------------------------------------------------------------- screen 1

function spia(idRiga, statoSpia, dettaglio) {
  const riga = $(idRiga);
  riga.querySelector('.spia').className = 'spia ' + statoSpia;
  riga.querySelector('.dettaglio').textContent = dettaglio || '';
}

// tieniEsito: leave the result line as it is (the check right after a failed
// install keeps "Non riuscita: ..." readable until the user acts again).
async function controllaClaude(tieniEsito = false) {
  for (const riga of RIGHE) spia(riga, 'attesa', 'controllo...');
  if (!tieniEsito) esito('claude-esito');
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
  if (claude) spia('riga-claude', 'ok', amb.claude);
  else spia('riga-claude', 'no', 'non installato: ci pensiamo noi, premi "Installa Claude Code"');

  if (amb.login === true) spia('riga-login', 'ok', 'collegato');
  else if (amb.login === false) spia('riga-login', 'no', 'non ancora: premi "Accedi a Claude"');
  else spia('riga-login', 'boh', 'prima installa Claude Code');

  btnInstalla.disabled = claude;
  btnLogin.disabled = !claude || amb.login === true;

  const pronto = claude && amb.login === true;
  if (!tieniEsito) {
    if (pronto) esito('claude-esito', 'Tutto pronto.', 'ok');
    else esito('claude-esito', "Puoi andare avanti anche ora: il Fenduro ti chiederà l'accesso al primo avvio.");
  }
  chip(pronto ? 'Motore pronto' : 'Motore da completare');

  const voci = vociAuto(amb);
  if (voci.includes('installa') && !claude && !stato.autoInstallaFatto) {
    stato.autoInstallaFatto = true;
    btnInstalla.click();
    return;
  }
  if (voci.includes('login') && claude && amb.login !== true && !stato.autoLoginFatto) {
    stato.autoLoginFatto = true;
    btnLogin.click();
  }
}

async function installaClaude() {
  btnInstalla.disabled = true;
  spia('riga-claude', 'attesa', 'installazione in corso, circa un minuto...');
  esito('claude-esito', 'Scarico Claude Code dal sito ufficiale di Anthropic.');
  chip('Installo Claude Code', 'lavoro');
  let fallita = false;
  try {
    const testo = await comando('installa_claude');
    esito('claude-esito', presente(testo) ? String(testo) : '', 'ok');
  } catch (err) {
    fallita = true;
    esito('claude-esito', 'Non riuscita: ' + messaggio(err), 'errore');
  }
  await controllaClaude(fallita);
}

async function accediClaude() {
  try {
    const testo = await comando('login_claude');
    esito('claude-esito', presente(testo) ? String(testo) : '', 'ok');
  } catch (err) {
    esito('claude-esito', 'Non riuscito: ' + messaggio(err), 'errore');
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
  setTimeout(() => $('nome').focus(), 80);
}

async function scegliCartella() {
  try {
    const percorso = await comando('scegli_cartella');
    if (typeof percorso === 'string' && percorso !== '') $('cartella').value = percorso;
  } catch (err) {
    esito('cartella-esito', messaggio(err), 'errore');
  }
}

function controllaCasa() {
  const cartella = $('cartella').value.trim();
  const campoNome = $('nome');
  const nome = campoNome.value.trim();
  if (cartella === '') {
    esito('cartella-esito', 'Scegli una cartella.', 'errore');
    return false;
  }
  if (nome === '') {
    esito('cartella-esito', 'Scrivi come ti chiami: il Fenduro firma e risponde a nome tuo.', 'errore');
    campoNome.classList.add('errore');
    campoNome.focus();
    return false;
  }
  campoNome.classList.remove('errore');
  stato.cartella = cartella;
  stato.nome = nome;
  return true;
}

// ---------------------------------------------------------------- screen 4

function registro(riga) {
  const el = $('registro');
  el.append((el.textContent === '' ? '' : '\n') + riga);
  el.scrollTop = el.scrollHeight;
}

function compito(id, cls) {
  $(id).className = cls;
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

  let riuscita = false;
  try {
    const cartella = stato.cartella;
    compito('compito-cartella', 'corso');
    $('orbita-eti').textContent = 'preparo la cartella';
    registro('Preparo la cartella ' + cartella);
    const righe = await comando('prepara_cartella', { cartella, nome: stato.nome, telegram: stato.telegram });
    for (const riga of righe) registro(String(riga));

    try {
      registro('Motore del Kit: ' + (await comando('motore_kit', { cartella })));
    } catch (err) {
      registro('Motore del Kit: ' + messaggio(err));
    }
    try {
      registro(String(await comando('questo_mac')));
    } catch (err) {
      registro('Questo Mac: ' + messaggio(err));
    }

    compito('compito-cartella', 'fatto');
    progresso(0.4);
    progresso(0.75);

    compito('compito-controllo', 'corso');
    $('orbita-eti').textContent = 'primo controllo';
    registro('Controllo finale...');
    const risultato = await comando('esegui_kit', { cartella, argomenti: ['stato'] });
    registro(String(risultato.testo).trim());
    compito('compito-controllo', 'fatto');
    riuscita = true;
  } catch (err) {
    registro('ERRORE: ' + messaggio(err));
    for (const voce of document.querySelectorAll('#compiti > li.corso')) voce.className = 'errore';
  }

  stato.inCorso = false;
  stato.installato = riuscita;

  if (riuscita) {
    progresso(1);
    testiFine('04', 'Fatto', 'Il tuo Fenduro', 'è pronto.',
      'Si apre nella sua cartella con "Apri il Fenduro". Telegram lo colleghi quando arriva il Fenduro ospitato: intanto lavora dal Mac.');
    $('orbita').classList.add('pronto');
    $('orbita-eti').textContent = 'pronto';
    $('nucleo-testo').textContent = 'OK';
    chip('Fenduro pronto');
    $('azioni-fine').hidden = false;
    $('link-fine').hidden = false;
  } else {
    progresso(0.75);
    testiFine('04', 'Un intoppo', 'Qualcosa', 'non è andato.',
      'Nessun danno: torna indietro e riprova. Se si ripete, scrivi a ' + emailAiuto() + ' con i dettagli tecnici qui sotto.');
    $('link-fine').hidden = false;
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
  // With the journal open the end buttons can sit below the panel's fold:
  // bring them into view so the way on is never hidden.
  if (riuscita) $('azioni-fine').scrollIntoView({ block: 'nearest' });
}

function apri(nomeComando, argomenti, prefisso) {
  comando(nomeComando, argomenti).catch((err) => registro(prefisso + messaggio(err)));
}

// ---------------------------------------------------------------- wiring

btnAvanti.addEventListener('click', avanti);
btnIndietro.addEventListener('click', indietro);
btnInstalla.addEventListener('click', installaClaude);
btnLogin.addEventListener('click', accediClaude);
$('btn-ricontrolla').addEventListener('click', () => controllaClaude());
$('btn-tg-dopo').addEventListener('click', saltaTelegram);
$('btn-scegli').addEventListener('click', scegliCartella);
$('btn-apri-claude').addEventListener('click', () =>
  apri('apri_fenduro', { cartella: stato.cartella }, 'Non riesco ad aprire: '));
$('btn-apri-cartella').addEventListener('click', () =>
  apri('apri_cartella', { cartella: stato.cartella }, 'Non riesco ad aprire: '));
for (const link of document.querySelectorAll('#link-fine [data-link]')) {
  link.addEventListener('click', () =>
    apri('apri_link', { url: link.dataset.link }, 'Non riesco ad aprire il link: '));
}

document.addEventListener('keydown', (evento) => {
  if (evento.key !== 'Enter' || evento.isComposing) return;
  const bersaglio = evento.target;
  if (bersaglio instanceof Element && (bersaglio.closest('button') || bersaglio.closest('summary'))) return;
  evento.preventDefault();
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
  }
  mostra(Math.min(TOTALE, Math.max(1, iniziale)));
}

avvio();
