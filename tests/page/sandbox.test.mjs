// The page's sandbox in headless Chromium. The page is served by a loopback
// server whose every answer (status, content type, policy header, body) comes
// from the installer's own asset store through <build>/fq-serve-asset; the
// page API is the host's real injected script over a recording transport.
// A second loopback server on another port is "another origin": nothing the
// page does may reach it, and only the page API may carry anything out.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const RADICE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD = path.resolve(RADICE, process.env.FQ_BUILD_DIR || 'build');
const SERVE = path.join(BUILD, 'fq-serve-asset');
const BRIDGE = fs.readFileSync(path.join(RADICE, 'native/src/host/bridge.js'), 'utf8');
const PNG_1x1 = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

// One answer of the asset store, parsed from fq-serve-asset's output.
function answer(requestPath) {
  const out = execFileSync(SERVE, [requestPath], { maxBuffer: 16 << 20 });
  const end = out.indexOf('\n\n');
  const head = out.subarray(0, end).toString('utf8').split('\n');
  const status = Number(/^STATUS (\d+)$/.exec(head[0])[1]);
  const headers = {};
  for (const line of head.slice(1)) {
    const i = line.indexOf(': ');
    headers[line.slice(0, i)] = line.slice(i + 2);
  }
  return { status, headers, body: out.subarray(end + 2) };
}

function listen(handler) {
  const server = http.createServer(handler);
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

let pageServer, otherServer, browser, page, A, B;
const pageRequests = [];
const otherRequests = [];
const sent = [];  // what reached the page API's transport

before(async () => {
  assert.ok(fs.existsSync(SERVE), `manca ${SERVE}: costruisci prima (scripts/build)`);
  pageServer = await listen((req, res) => {
    pageRequests.push(req.method + ' ' + req.url);
    const a = answer(new URL(req.url, 'http://x').pathname + (new URL(req.url, 'http://x').search));
    res.writeHead(a.status, { ...a.headers, 'Cache-Control': 'no-store' });
    res.end(a.body);
  });
  otherServer = await listen((req, res) => {
    otherRequests.push(req.method + ' ' + req.url);
    const types = { '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.png': 'image/png' };
    const ext = path.extname(new URL(req.url, 'http://x').pathname);
    const bodies = {
      '.js': 'window.__fuori = (window.__fuori || 0) + 1;',
      '.css': 'body { outline: 7px solid rgb(9, 8, 7); }',
      '.png': PNG_1x1,
    };
    res.writeHead(200, { 'Content-Type': types[ext] || 'text/plain', 'Access-Control-Allow-Origin': '*' });
    res.end(bodies[ext] || 'fuori');
  });
  A = `http://127.0.0.1:${pageServer.address().port}`;
  B = `http://127.0.0.1:${otherServer.address().port}`;
  browser = await chromium.launch({
    executablePath: process.env.FQ_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  page = await (await browser.newContext({ viewport: { width: 1000, height: 680 } })).newPage();
  await page.exposeFunction('__registraInvio', (text) => { sent.push(JSON.parse(text)); });
  // The host's transport, faked: WebKit's script message handler with reply.
  // The wizard gets a Mac with everything, so it settles on its first screen.
  await page.addInitScript(() => {
    window.__violazioni = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violazioni.push({ direttiva: e.effectiveDirective, uri: e.blockedURI });
    });
    const ambiente = {
      secco: true, macos: '14.5', home: '/Users/anna', cartella_proposta: '/Users/anna/Fenduro',
      node: 'v22.11.0', node_ok: true, node_origine: 'sistema', claude: '2.0.0', login: true,
      versione_app: '0.1.1', passo_iniziale: null, auto: null,
    };
    window.webkit = { messageHandlers: { quarn: { postMessage(text) {
      window.__registraInvio(text);
      const m = JSON.parse(text);
      if (m.comando === 'ambiente') return Promise.resolve(JSON.stringify({ ok: ambiente }));
      return Promise.resolve(JSON.stringify({ err: 'non previsto' }));
    } } } };
  });
  await page.addInitScript({ content: BRIDGE });
  await page.goto(A + '/', { waitUntil: 'load' });
  await page.waitForFunction(() => document.fonts.status === 'loaded');
});

after(async () => {
  await browser?.close();
  pageServer?.close();
  otherServer?.close();
});

// Runs `attempt` in the page and gives back its outcome together with the
// policy violations reported while it ran. Violation events are queued: one
// more violation of our own, made last (an image from the other origin at a
// unique address), is reported after every one the attempt caused.
async function attempt(fn, arg) {
  return page.evaluate(async ([src, a, altrove]) => {
    const before = window.__violazioni.length;
    // eslint-disable-next-line no-new-func
    const result = await new Function('a', 'return (' + src + ')(a)')(a);
    const ultima = altrove + '/ultima-' + before + '-' + Math.random().toString(36).slice(2);
    new Image().src = ultima;
    await new Promise((ok) => {
      const guarda = () => (window.__violazioni.some((v) => v.uri === ultima) ? ok() : setTimeout(guarda, 10));
      guarda();
    });
    return { result, violazioni: window.__violazioni.slice(before).filter((v) => v.uri !== ultima) };
  }, [fn.toString(), arg, B]);
}

describe('the page as the installer serves it', () => {
  it('carries the asset store\'s headers: the policy on HTML only, with the injected script\'s hash', async () => {
    const index = answer('/');
    const policy = index.headers['Content-Security-Policy'];
    assert.equal(index.status, 200);
    assert.match(index.headers['Content-Type'], /^text\/html/);
    const hash = 'sha256-' + crypto.createHash('sha256').update(BRIDGE).digest('base64');
    assert.ok(policy.includes(`'${hash}'`), `the policy admits the injected script: ${policy}`);
    for (const p of ['/main.js', '/styles.css', '/fonts/fonts.css', '/fonts/Lato-400.woff2']) {
      assert.equal(answer(p).headers['Content-Security-Policy'], undefined, p);
    }
    // What the browser got is what the store answered.
    const res = await page.request.get(A + '/');
    assert.equal(res.headers()['content-security-policy'], policy);
  });

  it('loads its own script, styles and fonts and talks through the page API', async () => {
    await page.waitForFunction(() => document.querySelector('body') && window.__QUARN__);
    assert.ok(sent.some((m) => m.comando === 'ambiente'), JSON.stringify(sent));
    for (const p of ['/main.js', '/styles.css', '/fonts/fonts.css']) {
      assert.ok(pageRequests.includes('GET ' + p), `${p} in ${pageRequests}`);
    }
    assert.ok(pageRequests.some((r) => /\.woff2$/.test(r)), 'a font of the page was loaded');
    const violations = await page.evaluate(() => window.__violazioni);
    assert.deepEqual(violations, [], 'the page itself breaks no rule of its policy');
  });
});

describe('blocked: anything from another origin, and inline scripts', () => {
  it('a script from another origin', async () => {
    const r = await attempt(async (b) => {
      const s = document.createElement('script');
      s.src = b + '/x.js';
      const esito = new Promise((ok) => { s.onload = () => ok('caricato'); s.onerror = () => ok('bloccato'); });
      document.head.append(s);
      return [await esito, window.__fuori ?? null];
    }, B);
    assert.deepEqual(r.result, ['bloccato', null]);
    assert.ok(r.violazioni.some((v) => v.direttiva.startsWith('script-src') && v.uri.startsWith(B)), JSON.stringify(r));
  });

  it('an inline script, and an inline event handler', async () => {
    const r = await attempt(async () => {
      const s = document.createElement('script');
      s.textContent = 'window.__dentro = 1;';
      document.head.append(s);
      const d = document.createElement('div');
      d.setAttribute('onclick', 'window.__gestore = 1');
      document.body.append(d);
      d.click();
      d.remove();
      return [window.__dentro ?? null, window.__gestore ?? null];
    });
    assert.deepEqual(r.result, [null, null]);
    assert.ok(r.violazioni.filter((v) => v.direttiva.startsWith('script-src') && v.uri === 'inline').length >= 2,
      JSON.stringify(r.violazioni));
  });

  it('but the injected script itself is admitted by its hash', async () => {
    const r = await attempt(async (text) => {
      const s = document.createElement('script');
      s.textContent = text;  // runs, and fails to redefine the frozen page API
      let errore = null;
      const h = (e) => { errore = String(e.message); };
      window.addEventListener('error', h);
      document.head.append(s);
      window.removeEventListener('error', h);
      return errore;
    }, BRIDGE);
    assert.deepEqual(r.violazioni, []);
    assert.match(String(r.result), /redefine|__QUARN__/i, 'the script ran');
  });

  it('a stylesheet from another origin', async () => {
    const r = await attempt(async (b) => {
      const l = document.createElement('link');
      l.rel = 'stylesheet';
      l.href = b + '/x.css';
      const esito = new Promise((ok) => { l.onload = () => ok('caricato'); l.onerror = () => ok('bloccato'); });
      document.head.append(l);
      const e = await esito;
      const outline = getComputedStyle(document.body).outlineColor;
      l.remove();
      return [e, outline];
    }, B);
    assert.equal(r.result[0], 'bloccato');
    assert.notEqual(r.result[1], 'rgb(9, 8, 7)');
    assert.ok(r.violazioni.some((v) => v.direttiva.startsWith('style-src') && v.uri.startsWith(B)), JSON.stringify(r));
  });

  it('a font from another origin', async () => {
    const r = await attempt(async (b) => {
      try {
        await new FontFace('Fuori', `url(${b}/f.woff2)`).load();
        return 'caricato';
      } catch {
        return 'bloccato';
      }
    }, B);
    assert.equal(r.result, 'bloccato');
    assert.ok(r.violazioni.some((v) => v.direttiva === 'font-src' && v.uri.startsWith(B)), JSON.stringify(r));
  });

  it('an image from another origin', async () => {
    const r = await attempt(async (b) => {
      const i = new Image();
      const esito = new Promise((ok) => { i.onload = () => ok('caricato'); i.onerror = () => ok('bloccato'); });
      i.src = b + '/i.png';
      return esito;
    }, B);
    assert.equal(r.result, 'bloccato');
    assert.ok(r.violazioni.some((v) => v.direttiva === 'img-src' && v.uri.startsWith(B)), JSON.stringify(r));
  });

  it('every connection, to another origin and to its own', async () => {
    const r = await attempt(async ([b, a]) => {
      const esiti = {};
      for (const [nome, url] of [['fetch altrove', b + '/f'], ['fetch propria', a + '/main.js']]) {
        try { await fetch(url); esiti[nome] = 'passato'; } catch { esiti[nome] = 'bloccato'; }
      }
      esiti.xhr = await new Promise((ok) => {
        const x = new XMLHttpRequest();
        try {
          x.open('GET', b + '/x');
          x.onload = () => ok('passato');
          x.onerror = () => ok('bloccato');
          x.send();
        } catch { ok('bloccato'); }
      });
      esiti.websocket = await new Promise((ok) => {
        try {
          const w = new WebSocket(b.replace('http', 'ws') + '/w');
          w.onopen = () => ok('passato');
          w.onerror = () => ok('bloccato');
        } catch { ok('bloccato'); }
      });
      esiti.eventsource = await new Promise((ok) => {
        const e = new EventSource(b + '/e');
        e.onopen = () => { e.close(); ok('passato'); };
        e.onerror = () => { e.close(); ok('bloccato'); };
      });
      // sendBeacon answers true once the beacon is queued, even when the policy
      // then drops it: the violation and the other server's log tell.
      try { navigator.sendBeacon(b + '/beacon', 'x'); } catch { /* refused at once */ }
      esiti.worker = await new Promise((ok) => {
        try {
          const w = new Worker(b + '/w.js');
          w.onerror = () => ok('bloccato');
          setTimeout(() => ok('nessun errore'), 1500);
        } catch { ok('bloccato'); }
      });
      esiti.iframe = await new Promise((ok) => {
        const f = document.createElement('iframe');
        f.src = b + '/frame';
        f.onload = () => {
          let dentro = 'bloccato';
          try { dentro = f.contentDocument?.body?.textContent === 'fuori' ? 'passato' : 'bloccato'; } catch { /* cross-origin */ }
          f.remove();
          ok(dentro);
        };
        document.body.append(f);
      });
      return esiti;
    }, [B, A]);
    for (const [nome, esito] of Object.entries(r.result)) {
      assert.notEqual(esito, 'passato', `${nome}: ${JSON.stringify(r)}`);
    }
    for (const u of [B + '/f', A + '/main.js', B + '/x', B + '/e', B + '/beacon']) {
      assert.ok(r.violazioni.some((v) => v.direttiva === 'connect-src' && v.uri === u), `${u}: ${JSON.stringify(r.violazioni)}`);
    }
    assert.ok(r.violazioni.some((v) => v.direttiva === 'frame-src'), JSON.stringify(r.violazioni));
  });
});

describe('allowed: data: images and inline style attributes', () => {
  it('a data: image loads', async () => {
    const r = await attempt(async (png) => {
      const i = new Image();
      const esito = new Promise((ok) => { i.onload = () => ok(i.naturalWidth); i.onerror = () => ok('bloccato'); });
      i.src = 'data:image/png;base64,' + png;
      return esito;
    }, PNG_1x1.toString('base64'));
    assert.equal(r.result, 1);
    assert.deepEqual(r.violazioni, []);
  });

  it('an inline style attribute applies', async () => {
    const r = await attempt(async () => {
      const d = document.createElement('div');
      d.setAttribute('style', 'color: rgb(1, 2, 3)');
      document.body.append(d);
      const c = getComputedStyle(d).color;
      d.remove();
      return c;
    });
    assert.equal(r.result, 'rgb(1, 2, 3)');
    assert.deepEqual(r.violazioni, []);
  });
});

describe('the page API is the only way out', () => {
  it('nothing reached the other origin, and the page asked its own origin only for its files', () => {
    assert.deepEqual(otherRequests, []);
    // /favicon.ico is Chromium's own request, not the page's (the store
    // answers it with the wizard page, as any unknown path).
    const files = new Set(['/', '/main.js', '/styles.css', '/fonts/fonts.css', '/favicon.ico']);
    for (const r of pageRequests) {
      const [method, url] = r.split(' ');
      assert.equal(method, 'GET', r);
      assert.ok(files.has(url) || /^\/fonts\/[A-Za-z]+-\d+i?\.woff2$/.test(url), r);
    }
  });

  it('a command goes out through the page API only', async () => {
    const before = sent.length;
    const r = await page.evaluate(() => window.__QUARN__.comando('questo_mac').catch((e) => 'rifiutato: ' + e));
    assert.equal(r, 'rifiutato: non previsto');
    assert.deepEqual(sent.slice(before), [{ comando: 'questo_mac', argomenti: {} }]);
  });
});

// A form sent elsewhere would take the user's data out of the installer:
// the policy's form-action stops it here; in the window the host also
// refuses every navigation outside the page's own scheme.
describe('navigation away from the page', () => {
  it('a form sent to another origin does not leave the page', async () => {
    const before = otherRequests.length;
    await page.evaluate((b) => {
      const f = document.createElement('form');
      f.method = 'POST';
      f.action = b + '/modulo';
      const i = document.createElement('input');
      i.name = 'dato';
      i.value = 'segreto';
      f.append(i);
      document.body.append(f);
      f.submit();
    }, B);
    // The policy's refusal is reported; a form let through would have left.
    await page.waitForFunction(() => window.__violazioni.some((v) => v.direttiva === 'form-action'), null, { timeout: 5000 });
    assert.deepEqual(otherRequests.slice(before), []);
  });
});
