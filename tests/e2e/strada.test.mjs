// The road of one installation in dry-run mode, in the real window.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import {
  Finestra, BUILD, NODE22, aspetta, finestreX, schermoX, pixelX, pixelPng, colori, differenza,
} from './finestra.mjs';
import {
  impostazione, claudeFinto, quadro, aspettaFineRun, aspettaGiornale, aspettaComandi, vociGiornale, fileStarter, IDENTITA, VERSIONE_CLAUDE,
} from './aiuti.mjs';

const STARTER = join(BUILD, 'resources/starter');
const KIT = join(BUILD, 'resources/kit.mjs');

test('a secco: motore, casa, installazione, uscite e chiusura', async (t) => {
  // The Mac has neither claude nor node: the Node shipped with the app
  // (here the npm package's Node 22) is the one the first check must use.
  const f = new Finestra({
    env: {
      QRN_INSTALLER_DRY_RUN: '1', QRN_AUTO: 'installa,login', QRN_NASCONDI: 'claude,node', QRN_NODE_INCORPORATO: NODE22,
    },
  });
  t.after(() => f.chiudi());
  const wd = await f.avvia();
  const home = f.home;

  // One window, the installer's own, 1000 x 680 and centred on the screen.
  const [finestra, ...altre] = finestreX('Fenduro QUARN');
  assert.ok(finestra && altre.length === 0, 'una sola finestra "Fenduro QUARN"');
  const schermo = schermoX();
  assert.deepEqual(finestra, {
    id: finestra.id, pid: f.pidApp, larghezza: 1000, altezza: 680,
    x: Math.floor((schermo.larghezza - 1000) / 2), y: Math.floor((schermo.altezza - 680) / 2),
  });

  // Screen 1: claude is missing, so the install is pressed by itself; the
  // simulated install leaves claude missing, so the sign-in is not pressed.
  const voci = await aspettaGiornale(f, 1);
  await aspetta(wd, "document.getElementById('stato-chip-testo').textContent === 'Motore da completare' && !document.getElementById('btn-installa-claude').disabled", { cosa: 'il controllo dopo la installazione simulata' });
  const url = impostazione('FQ_INSTALL_SCRIPT_URL');
  assert.deepEqual(voci, [`/usr/bin/curl --proto =https --tlsv1.2 -fsSL --connect-timeout 30 --speed-limit 1 --speed-time 60 -o <file temporaneo> ${url} e, solo a scaricamento completo, /bin/bash <file temporaneo> con HOME=${home} (scrive solo in ~/.local)`]);
  assert.ok(!existsSync(join(home, '.local/bin/claude')), 'la installazione simulata non deve installare niente');
  let q = await quadro(wd);
  assert.equal(q.contatore, 'Passo 1 di 4');
  assert.deepEqual(q.spie, ['spia ok', 'spia no', 'spia boh']);
  assert.equal(q.dettagli[2], 'prima installa Claude Code');
  const nodeVisto = execFileSync(NODE22, ['--version'], { encoding: 'utf8' }).trim();
  assert.equal(q.dettagli[0], nodeVisto + ", incorporato nell'app: il Mac non ne ha bisogno");
  assert.ok(q.secco, 'il distintivo a secco si vede');
  assert.match(q.versione, /^v0\.1\.1 · a secco$/);
  const foto = await f.foto('01-motore');

  // The window paints, with no renderer setting of the test's own: what the
  // X server shows is no flat colour, and where the page puts its panel the
  // window shows what WebKit draws for it.
  const visto = pixelX(finestra.id);
  const disegno = pixelPng(foto);
  assert.equal(visto.length, 1000 * 680 * 3, 'la finestra catturata è 1000 x 680');
  assert.equal(disegno.length, visto.length, 'la schermata di WebDriver è 1000 x 680');
  const tinte = colori(visto);
  assert.ok(tinte >= 64, `la finestra mostra solo ${tinte} colori`);
  const pannello = await wd.executeScript(`const r = document.getElementById('pannello').getBoundingClientRect();
    return { x: Math.round(r.x), y: Math.round(r.y), larghezza: Math.round(r.width), altezza: Math.round(r.height) };`);
  assert.ok(pannello.larghezza > 100 && pannello.altezza > 100 && pannello.x + pannello.larghezza <= 1000 && pannello.y + pannello.altezza <= 680, JSON.stringify(pannello));
  const scarto = differenza(visto, disegno, 1000, pannello);
  t.diagnostic(`finestra: ${tinte} colori; pannello ${JSON.stringify(pannello)}, scarto medio ${scarto.toFixed(2)} su 255`);
  assert.ok(scarto < 12, `il pannello sullo schermo non è quello disegnato da WebKit (scarto medio ${scarto.toFixed(1)})`);

  // Claude Code appears (as if the user had installed it), "Ricontrolla":
  // now the sign-in auto-press fires, once, and is only journaled.
  const claude = claudeFinto(home);
  await wd.findElement(By.css('#btn-ricontrolla')).click();
  const conAccesso = await aspettaGiornale(f, 2);
  assert.equal(conAccesso[1], `osascript: Terminal apre '${claude}' per l'accesso nel browser (nessun accesso vero a secco)`);
  await aspetta(wd, "document.getElementById('claude-esito').className === 'aiuto ok'", { cosa: "l'esito dell'accesso" });
  q = await quadro(wd);
  assert.deepEqual(q.spie, ['spia ok', 'spia ok', 'spia no']);
  assert.equal(q.dettagli[1], VERSIONE_CLAUDE);
  assert.notEqual(q.claudeEsito, '');
  assert.ok(!existsSync(join(home, '.claude/.credentials.json')), 'nessun accesso vero a secco');
  await f.foto('01-motore-accesso');

  // Screen 2 is skipped with its own button. The focus went to its heading,
  // drawn only for the keyboard: a mouse user sees no ring.
  await wd.findElement(By.css('#btn-avanti')).click();
  await aspetta(wd, "document.querySelector('.schermata.attiva').dataset.passo === '2'");
  assert.deepEqual(await wd.executeScript("const a = document.activeElement; return [a.tagName, a.matches(':focus-visible')];"), ['H1', false]);
  await f.foto('02-telefono');
  await wd.findElement(By.css('#btn-tg-dopo')).click();
  await aspetta(wd, "document.querySelector('.schermata.attiva').dataset.passo === '3'");

  // Screen 3: the proposed folder is there; a folder and a name are typed.
  q = await quadro(wd);
  assert.equal(q.cartella, home + '/Fenduro QUARN');
  const cartella = home + '/Doc/Casa Anna'; // a parent that does not exist yet
  await wd.findElement(By.css('#cartella')).clear();
  await wd.findElement(By.css('#cartella')).sendKeys(cartella);
  await wd.findElement(By.css('#nome')).sendKeys('  Anna Rossi ');
  await f.foto('03-casa');
  await wd.findElement(By.css('#btn-avanti')).click();

  // Screen 4: the run.
  q = await aspettaFineRun(wd);
  await f.foto('04-pronto');
  assert.equal(q.chip, 'Fenduro pronto');
  assert.equal(q.occhiello, 'Fatto');
  assert.equal(q.titolo, 'Il tuo Fenduroè pronto.');
  assert.equal(q.nucleo, 'OK');
  assert.equal(q.avanti, 'Chiudi');
  assert.ok(q.indietroDisattivo, 'dopo il successo non si torna indietro');
  assert.deepEqual([q.compitoCartella, q.compitoControllo], ['fatto', 'fatto']);
  assert.ok(!q.azioniNascoste && !q.linkNascosti);

  // The folder as the run left it.
  const attesi = fileStarter(STARTER);
  assert.ok(attesi.includes('CLAUDE.md'));
  for (const rel of attesi) {
    const fatto = readFileSync(join(cartella, rel));
    const starter = readFileSync(join(STARTER, rel));
    if (rel === 'CLAUDE.md') assert.equal(fatto.toString(), IDENTITA('Anna Rossi') + starter.toString());
    else assert.ok(fatto.equals(starter), `${rel} copiato com'è`);
  }
  assert.ok(readFileSync(join(cartella, 'kit.mjs')).equals(readFileSync(KIT)), 'kit.mjs è il client ufficiale');
  const record = JSON.parse(readFileSync(join(cartella, '.kit/installer.json'), 'utf8'));
  assert.deepEqual(Object.keys(record), ['a_secco', 'installato_il', 'nome', 'telegram', 'versione_installer']);
  assert.equal(record.a_secco, true);
  assert.equal(record.nome, 'Anna Rossi');
  assert.equal(record.telegram, 'dopo');
  assert.equal(record.versione_installer, '0.1.1');
  assert.match(record.installato_il, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}$/);

  // The journal pane: the folder's lines, then the kit client's own output,
  // which only a real Node run of kit.mjs in that folder prints.
  const righe = q.registro.split('\n');
  // The Mac has no Node of its own here (hidden): the app's is kept for the kit.
  const mb = (statSync(NODE22).size / 1e6).toFixed(1).replace('.', ',');
  assert.deepEqual(righe.slice(0, 9), [
    'Preparo la cartella ' + cartella,
    'Cartella pronta: ' + cartella,
    `Starter: ${attesi.length} file copiati`,
    'Mappa personalizzata con il tuo nome.',
    'Client del Kit QUARN copiato.',
    'Creato "Avvia il Fenduro.command": con un doppio clic avvia il Fenduro in Terminale.',
    `Node.js ${nodeVisto} copiato per il Kit (${mb} MB, in ${home}/.config/Fenduro QUARN/node): il Kit funziona anche senza l'app.`,
    'Impostazioni salvate.',
    'A SECCO: nessun servizio automatico registrato, nessun accesso.',
  ]);
  assert.equal(righe[9], 'Motore del Kit: ' + impostazione('FQ_KIT_SERVER'));
  assert.equal(righe[11], 'Controllo finale...');
  const kit = righe.slice(12);
  assert.equal(kit[0], 'Cartella: ' + cartella);
  assert.ok(kit.includes('ok  CLAUDE.md con la sezione "Chi sono"'), kit.join('\n'));
  assert.ok(kit.includes('ok  .kit/installer.json leggibile (per Anna Rossi)'), kit.join('\n'));
  assert.ok(kit.includes('ok  Node.js ' + nodeVisto), 'il client gira con il Node incorporato:\n' + kit.join('\n'));
  assert.equal(kit.at(-1), 'Tutto a posto: la cartella del Fenduro è pronta.');

  // The ways out are journaled, in the order pressed; nothing fails.
  await wd.findElement(By.css('#btn-apri-claude')).click();
  await aspettaGiornale(f, 3);
  await wd.findElement(By.css('#btn-apri-cartella')).click();
  await aspettaGiornale(f, 4);
  await wd.findElement(By.css('#link-fine [data-link^="http"]')).click();
  await aspettaGiornale(f, 5);
  await wd.findElement(By.css('#link-fine [data-link^="mailto:"]')).click();
  const tutte = await aspettaGiornale(f, 6);
  const [grazie, posta] = q.link;
  assert.equal(grazie, impostazione('FQ_THANKS_URL'));
  assert.equal(posta, `mailto:${impostazione('FQ_SUPPORT_EMAIL')}?subject=Fenduro%20QUARN%3A%20installazione`);
  assert.deepEqual(tutte.slice(2), [
    `osascript: Terminal apre "cd '${cartella}' && claude" (il Fenduro parte nella sua cartella)`,
    `/usr/bin/open '${cartella}' (Finder)`,
    `/usr/bin/open '${grazie}'`,
    `/usr/bin/open '${posta}'`,
  ]);
  await aspettaComandi(wd);
  q = await quadro(wd);
  assert.doesNotMatch(q.registro, /Non riesco/);
  await wd.findElement(By.css('.dettagli > summary')).click();
  await f.foto('04-pronto-dettagli');

  // "Chiudi" ends the program, with status 0.
  assert.equal(f.statoUscita, null, "l'installer è ancora aperto");
  try {
    await wd.findElement(By.css('#btn-avanti')).click();
  } catch {
    // the session may end with the window before the click is answered
  }
  assert.equal(await f.aspettaUscita(), 0);
  assert.deepEqual(finestreX('Fenduro QUARN'), [], 'la finestra è sparita');
  assert.equal(vociGiornale(f.giornale).length, 6, 'la chiusura non scrive nel giornale');
});

test('a secco: la cartella scritta male resta sulla schermata 3, poi un intoppo e la riprova', async (t) => {
  // The starter set is missing at first, so that the run itself fails for a
  // reason no check of screen 3 can see.
  const f = new Finestra({ env: { QRN_INSTALLER_DRY_RUN: '1', QRN_PASSO: '3', QRN_NASCONDI: 'claude', QRN_NODE_INCORPORATO: NODE22 } });
  const starter = join(f.home, 'starter-non-ancora');
  f.env.QRN_STARTER_DIR = starter;
  claudeFinto(f.home);
  t.after(() => f.chiudi());
  const wd = await f.avvia();
  const home = f.home;
  const verifica = () => wd.executeScript("const v = document.getElementById('cartella-verifica'); return v.hidden ? null : [v.textContent, v.className];");

  // Started on screen 3 with the name "Prova". A path without its start is
  // refused under the field while typing, and "Avanti" stays on screen 3.
  await aspetta(wd, "document.querySelector('.schermata.attiva').dataset.passo === '3'");
  let q = await quadro(wd);
  assert.equal(q.nome, 'Prova');
  const campo = await wd.findElement(By.css('#cartella'));
  await campo.clear();
  await campo.sendKeys('Documenti/Fenduro');
  await aspetta(wd, "!document.getElementById('cartella-verifica').hidden", { cosa: 'il rifiuto sotto il campo' });
  assert.deepEqual(await verifica(), ['La cartella deve essere un percorso completo.', 'aiuto errore']);
  await campo.clear();
  await campo.sendKeys('/Library/Fenduro');
  await wd.findElement(By.css('#btn-avanti')).click();
  await aspetta(wd, "document.getElementById('cartella-verifica').textContent === 'Non posso installare in /Library.'", { cosa: 'il rifiuto di /Library' });
  await f.foto('03-casa-rifiutata');
  q = await quadro(wd);
  assert.equal(q.attiva, '3');
  assert.equal(q.registro, '');
  assert.equal(await wd.executeScript('return document.activeElement.id;'), 'cartella');
  assert.ok(!existsSync('/Library/Fenduro') && !existsSync(join(home, 'Documenti')));

  // Mended: the line goes, Enter in the name field, and the run fails on the
  // missing starter set.
  const cartella = home + '/F';
  await campo.clear();
  await campo.sendKeys(cartella);
  await aspetta(wd, "document.getElementById('cartella-verifica').hidden", { cosa: 'il rifiuto sparito' });
  await wd.findElement(By.css('#nome')).sendKeys(Key.ENTER);
  q = await aspettaFineRun(wd);
  await f.foto('04-errore');
  assert.equal(q.chip, 'Serve una mano');
  assert.match(q.chipClasse, /\berrore\b/);
  assert.equal(q.occhiello, 'Un intoppo');
  assert.equal(q.orbita, 'fermo');
  assert.equal(q.nucleo, '04');
  assert.ok(q.dettagliAperti, 'il pannello dei dettagli è aperto');
  assert.ok(q.registro.startsWith(`Preparo la cartella ${cartella}\nERRORE: ${starter}: `), q.registro);
  assert.deepEqual([q.compitoCartella, q.compitoControllo], ['errore', '']);
  assert.ok(q.azioniNascoste, 'niente "Apri il Fenduro" dopo un errore');
  assert.ok(!q.linkNascosti);
  assert.ok(!q.indietroDisattivo && !q.avantiDisattivo);
  assert.equal(f.giornale, '', 'un intoppo non lascia tracce nel giornale');

  // The starter set is there now: back, Enter, and the new run starts clean
  // and succeeds.
  execFileSync('cp', ['-R', STARTER, starter]);
  await wd.findElement(By.css('#btn-indietro')).click();
  await aspetta(wd, "document.querySelector('.schermata.attiva').dataset.passo === '3'");
  q = await quadro(wd);
  assert.equal(q.cartella, cartella);
  await wd.findElement(By.css('#nome')).sendKeys(Key.ENTER);
  q = await aspettaFineRun(wd);
  await f.foto('04-pronto-dopo-errore');
  assert.equal(q.chip, 'Fenduro pronto');
  assert.equal(q.occhiello, 'Fatto');
  assert.deepEqual([q.compitoCartella, q.compitoControllo], ['fatto', 'fatto']);
  assert.ok(q.registro.startsWith('Preparo la cartella ' + cartella + '\n'), q.registro);
  assert.doesNotMatch(q.registro, /ERRORE/);
  assert.equal(JSON.parse(readFileSync(join(cartella, '.kit/installer.json'), 'utf8')).nome, 'Prova');
});
