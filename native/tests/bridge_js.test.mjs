// The injected page API (native/src/host/bridge.js) in a bare JavaScript
// context with a stand-in for WebKit's message handler: the command call's
// promise, and the progress channel the host calls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../src/host/bridge.js', import.meta.url), 'utf8');

// A window whose handler answers each posted text with `answer(text)`.
function page(answer = () => '{"ok":null}') {
  const posted = [];
  const window = {
    webkit: { messageHandlers: { quarn: { postMessage(text) { posted.push(text); return Promise.resolve(answer(text)); } } } },
  };
  window.window = window;
  vm.runInNewContext(source, window);
  return { window, posted, api: window.__QUARN__, event: (e) => window.__QUARN_EVENTO__(typeof e === 'string' ? e : JSON.stringify(e)) };
}

test('comando posts one JSON text and resolves with ok or rejects with err', async () => {
  const p = page((text) => (JSON.parse(text).comando === 'ambiente' ? '{"ok":{"secco":true}}' : '{"err":"Comando sconosciuto: x."}'));
  assert.deepEqual({ ...(await p.api.comando('ambiente')) }, { secco: true });
  await assert.rejects(p.api.comando('x', { a: 1 }), (e) => e === 'Comando sconosciuto: x.');
  assert.deepEqual(p.posted.map((t) => JSON.parse(t)), [
    { comando: 'ambiente', argomenti: {} },
    { comando: 'x', argomenti: { a: 1 } },
  ]);
});

test('progresso calls each listener once per line, in order, until unsubscribed', () => {
  const p = page();
  const a = [], b = [];
  const stopA = p.api.progresso((e) => a.push(`${e.comando}:${e.riga}`));
  p.api.progresso((e) => b.push(e.riga));
  p.event({ comando: 'installa_claude', righe: ['uno', 'due'] });
  stopA();
  p.event({ comando: 'installa_claude', righe: ['tre'] });
  assert.deepEqual(a, ['installa_claude:uno', 'installa_claude:due']);
  assert.deepEqual(b, ['uno', 'due', 'tre']);
});

test('a failing listener stops neither the others nor the lines; bad events are ignored', () => {
  const p = page();
  const got = [];
  p.api.progresso(() => { throw new Error('rotto'); });
  p.api.progresso((e) => got.push(e.riga));
  for (const bad of ['non json', 'null', '{"comando":1,"righe":["x"]}', '{"comando":"c","righe":"x"}']) {
    assert.doesNotThrow(() => p.event(bad));
  }
  p.event({ comando: 'c', righe: ['a', 5, 'b'] });
  assert.deepEqual(got, ['a', 'b']);
  // (the error comes from the page's own realm, so it is matched by name)
  assert.throws(() => p.api.progresso('non una funzione'), { name: 'TypeError' });
});

test('the page can neither replace the channel nor reach the host through it', () => {
  const p = page();
  const before = p.window.__QUARN_EVENTO__;
  assert.throws(() => Object.defineProperty(p.window, '__QUARN_EVENTO__', { value: () => {} }));
  assert.throws(() => { p.window.__QUARN_EVENTO__ = () => {}; });  // (this module is strict code)
  assert.equal(p.window.__QUARN_EVENTO__, before);
  assert.ok(Object.isFrozen(p.api));
  p.event({ comando: 'installa_claude', righe: ['riga'] });
  assert.deepEqual(p.posted, []);
});
