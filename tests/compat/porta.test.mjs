// The compatibility gate itself: the shipped files pass it, the target
// follows the app's minimum macOS, and a copy with one fault of each kind
// seeded into it fails it for that fault.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { RADICE, macosMinimo, obiettivo } from './obiettivo.mjs';
import { controlla, FILE_PREDEFINITI } from './porta.mjs';

let cartella;
before(() => { cartella = fs.mkdtempSync(path.join(os.tmpdir(), 'fq-porta-')); });
after(() => { fs.rmSync(cartella, { recursive: true, force: true }); });

// A copy of `rel` with `da` replaced by `a` (which must be there once).
function copiaCon(rel, da, a) {
  const testo = fs.readFileSync(path.join(RADICE, rel), 'utf8');
  assert.equal(testo.split(da).length, 2, `${da} in ${rel}`);
  const file = path.join(cartella, path.basename(rel));
  fs.writeFileSync(file, testo.replace(da, a));
  return file;
}

describe('the target', () => {
  it('is the Safari of FQ_MACOS_MINIMUM, read from CMakeLists.txt', () => {
    assert.match(macosMinimo(), /^\d+(\.\d+)*$/);
    assert.deepEqual(obiettivo(macosMinimo()), obiettivo());
    const attesi = [['11.0', 14], ['12.3', 15], ['13.0', 16], ['14', 17], ['15.1', 18]];
    for (const [macos, safari] of attesi) assert.deepEqual(obiettivo(macos).browsers, [`safari ${safari}`], macos);
    assert.throws(() => obiettivo('10.15'), /non so quale Safari/);
    const finto = path.join(cartella, 'CMakeLists.txt');
    fs.writeFileSync(finto, 'project(x)\nset(FQ_MACOS_MINIMUM "13.0")\n');
    assert.equal(macosMinimo(finto), '13.0');
  });
});

describe('the gate', () => {
  it('passes the shipped script, page API and style sheets', async () => {
    assert.deepEqual(await controlla(FILE_PREDEFINITI), []);
  });

  // [what, file, text there, seeded text, what the message must name]
  const semi = [
    ['a regular expression with a lookbehind', 'src/main.js', "const TOTALE = 4;",
      "const TOTALE = 4;\nconst DIETRO = /(?<!a)b/;", /lookbehind/i],
    ['.at() on a receiver of unknown type', 'src/main.js', "const TOTALE = 4;",
      "const TOTALE = 4;\nconst ULTIMO = (righe) => righe.at(-1);", /\.at /],
    ['structuredClone', 'native/src/host/bridge.js', "var isArray = Array.isArray;",
      "var isArray = Array.isArray;\n  var copia = structuredClone;", /structuredClone/],
    ['Object.hasOwn', 'native/src/host/bridge.js', "var isArray = Array.isArray;",
      "var isArray = Array.isArray;\n  var proprio = Object.hasOwn;", /hasOwn/],
    ['a class static block', 'src/main.js', "const TOTALE = 4;",
      "const TOTALE = 4;\nclass Blocco { static { this.x = 1; } }", /static block/i],
    ['a bare :focus-visible rule', 'src/styles.css', "*, *::before, *::after { box-sizing: border-box; }",
      "*, *::before, *::after { box-sizing: border-box; }\n.btn:focus-visible { outline: 2px solid red; }", /focus-visible/],
    ['flex gap', 'src/styles.css', "*, *::before, *::after { box-sizing: border-box; }",
      "*, *::before, *::after { box-sizing: border-box; }\n.fila { display: flex; gap: 10px; }", /flexbox-gap/],
    ['inset', 'src/styles.css', "*, *::before, *::after { box-sizing: border-box; }",
      "*, *::before, *::after { box-sizing: border-box; }\n.strato-x { position: absolute; inset: 0; }", /css-logical-props/],
  ];
  for (const [cosa, rel, da, a, nome] of semi) {
    it(`fails on ${cosa}`, async () => {
      const file = copiaCon(rel, da, a);
      const problemi = await controlla(file.endsWith('.css') ? { css: [file] } : { js: [file] });
      // Only the seeded line is reported (by one check or two), and for its fault.
      const riga = a.split('\n').length + fs.readFileSync(path.join(RADICE, rel), 'utf8').split(da)[0].split('\n').length - 1;
      assert.ok(problemi.length > 0, 'nessun problema');
      assert.deepEqual(problemi.filter((p) => p.line !== riga), []);
      assert.ok(problemi.some((p) => nome.test(p.text)), JSON.stringify(problemi));
    });
  }

  it('accepts :focus-visible inside @supports selector(:focus-visible), and only there', async () => {
    const css = path.join(cartella, 'guardia.css');
    fs.writeFileSync(css, [
      '.a:focus { outline: 2px solid; }',
      '@supports selector(:focus-visible) { .a:focus:not(:focus-visible) { outline: none; } }',
      '@supports not selector(:focus-visible) { .b:focus-visible { outline: none; } }',
      '@media screen { .c:focus-visible { outline: none; } }',
    ].join('\n'));
    assert.deepEqual((await controlla({ css: [css] })).map((p) => p.line), [3, 4]);
  });

  it('knows the target: the same .at() passes for a macOS whose WebKit has it', async () => {
    const file = copiaCon('src/main.js', "const TOTALE = 4;", "const TOTALE = 4;\nconst ULTIMO = (righe) => righe.at(-1);");
    assert.ok((await controlla({ js: [file], bersaglio: obiettivo('12.0') })).length > 0);
    assert.deepEqual(await controlla({ js: [file], bersaglio: obiettivo('13.0') }), []);
  });
});
