// The compatibility gate: the page's script, the injected page API and the
// style sheets checked against the WebKit of the oldest macOS the app
// accepts (obiettivo.mjs), with no transpiler in between. A feature newer
// than that WebKit fails here instead of on a person's Mac, where a single
// unknown regular expression stops the whole script from loading.
//
//   node tests/compat/porta.mjs [FILE...]     (default: the shipped files)
//
// Prints one line per problem and exits 1 when there is any.
import { ESLint } from 'eslint';
import compat from 'eslint-plugin-compat';
import esx from 'eslint-plugin-es-x';
import stylelint from 'stylelint';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { RADICE, obiettivo, piuNuova } from './obiettivo.mjs';

export const FILE_PREDEFINITI = {
  js: ['src/main.js', 'native/src/host/bridge.js'],
  css: ['src/styles.css', 'src/fonts/fonts.css'],
};

// Syntax eslint-plugin-compat does not look at (it checks APIs), with the
// Safari release that first parses it. Each rule is on only while the
// target is older than that release.
const SINTASSI = {
  'es-x/no-regexp-lookbehind-assertions': '16.4',
  'es-x/no-regexp-d-flag': '15',
  'es-x/no-regexp-v-flag': '17',
  'es-x/no-class-private-fields': '14.1',
  'es-x/no-class-static-fields': '14.1',
  'es-x/no-class-private-methods': '15',
  'es-x/no-class-static-block': '16.4',
  'es-x/no-private-in': '15',
  'es-x/no-top-level-await': '15',
  'es-x/no-error-cause': '15',
  'es-x/no-logical-assignment-operators': '14',
  'es-x/no-bigint': '14',
  'es-x/no-numeric-separators': '13',
  'es-x/no-optional-chaining': '13.1',
  'es-x/no-nullish-coalescing-operators': '13.1',
  'es-x/no-hashbang': '13.1',
};

// Instance methods and globals the plugin cannot see: it knows an API only
// through a receiver it can name (`Array.prototype.at`), and `righe.at(-1)`
// names none. So any property of these names is refused, whatever it is
// read from, while the target is older than the Safari that added it.
const METODI = {
  at: '15.4',
  findLast: '15.4',
  findLastIndex: '15.4',
  hasOwn: '15.4',
  toSorted: '16',
  toReversed: '16',
  toSpliced: '16',
  with: '16',
  isWellFormed: '16.4',
  toWellFormed: '16.4',
  groupBy: '17.4',
  withResolvers: '17.4',
  checkVisibility: '17.4',
  requestSubmit: '16',
  replaceChildren: '14',
  replaceAll: '13.1',
};
const GLOBALI = {
  structuredClone: '15.4',
};

// Style features caniuse marks as partly supported by that WebKit whose
// differences only change how something looks, each with why it may stay.
// Anything not listed (flex gap, `inset`, `:focus-visible`, an unprefixed
// backdrop filter alone, ...) fails: those change layout or behaviour.
export const CSS_ACCETTATE = {
  'css-overflow': "only `overflow: clip` and two-value `overflow` are missing: the page writes single keywords, and `clip` only after a `hidden` that old WebKit keeps",
  'css-mixblendmode': 'the missing modes are hue, saturation, color and luminosity; the aurora blends in screen mode',
  'css-gradients': 'gradients draw; only details of colour interpolation differ, a slightly different fade on a dark page',
  'css-scrollbar': '`scrollbar-width` and `scrollbar-color` are unknown to WebKit; the ::-webkit-scrollbar rules beside them style the same scroll bars',
  'background-clip-text': 'needs the -webkit- prefix, which the page writes before the standard property',
  'css-marker-pseudo': "::marker takes only some properties in WebKit: the list numbers may keep the text's weight",
  'text-decoration': 'the underline shorthand and its colour work; only newer longhands (thickness, skip) are missing',
  // Guarded by its own rule below: allowed only inside
  // `@supports selector(:focus-visible)`, which old WebKit skips whole.
  'css-focus-visible': 'only inside @supports selector(:focus-visible)',
};

// `:focus-visible` only inside `@supports selector(:focus-visible)`: WebKit
// before Safari 15.4 drops a whole rule that names it, so a focus ring
// written there alone never shows; inside the guard it can only take away
// what a plain `:focus` rule gave.
const FOCUS_PROTETTO = 'fenduro/focus-visible-protetto';
const pluginFocus = stylelint.createPlugin(FOCUS_PROTETTO, (attiva) => (radice, risultato) => {
  if (!attiva) return;
  radice.walkRules((regola) => {
    if (!/:focus-visible\b/.test(regola.selector)) return;
    for (let su = regola.parent; su; su = su.parent) {
      if (su.type === 'atrule' && su.name === 'supports' && /^\s*selector\(\s*:focus-visible\s*\)\s*$/.test(su.params)) return;
    }
    stylelint.utils.report({
      ruleName: FOCUS_PROTETTO,
      result: risultato,
      node: regola,
      message: `"${regola.selector}": :focus-visible fuori da @supports selector(:focus-visible), e il WebKit vecchio scarta la regola intera (${FOCUS_PROTETTO})`,
    });
  });
});

function regoleJs(safari) {
  const regole = { 'compat/compat': 'error' };
  for (const [regola, versione] of Object.entries(SINTASSI)) {
    if (piuNuova(versione, safari)) regole[regola] = 'error';
  }
  const proprieta = Object.entries(METODI)
    .filter(([, versione]) => piuNuova(versione, safari))
    .map(([property, versione]) => ({ property, message: `.${property} arriva con Safari ${versione}.` }));
  if (proprieta.length) regole['no-restricted-properties'] = ['error', ...proprieta];
  const globali = Object.entries(GLOBALI)
    .filter(([, versione]) => piuNuova(versione, safari))
    .map(([name, versione]) => ({ name, message: `${name} arriva con Safari ${versione}.` }));
  if (globali.length) regole['no-restricted-globals'] = ['error', ...globali];
  return regole;
}

// Problems as {file, line, text}, file relative to the repository.
export async function controlla({ js = [], css = [], bersaglio = obiettivo() } = {}) {
  const problemi = [];
  const relativo = (f) => path.relative(RADICE, f) || f;
  if (js.length) {
    // Rooted at / so that a copy checked outside the repository (the gate's
    // own tests seed faults into temporary files) is linted, not skipped.
    const eslint = new ESLint({
      cwd: path.parse(RADICE).root,
      overrideConfigFile: true,
      overrideConfig: [{
        files: ['**/*.js', '**/*.mjs'],
        plugins: { compat, 'es-x': esx },
        languageOptions: { ecmaVersion: 'latest', sourceType: 'script' },
        linterOptions: { reportUnusedDisableDirectives: 'off', noInlineConfig: true },
        settings: { browsers: bersaglio.browsers, lintAllEsApis: true },
        rules: regoleJs(bersaglio.safari),
      }],
      ignore: false,
    });
    for (const r of await eslint.lintFiles(js.map((f) => path.resolve(RADICE, f)))) {
      for (const m of r.messages) {
        problemi.push({ file: relativo(r.filePath), line: m.line || 0, text: `${m.message} (${m.ruleId || 'analisi'})` });
      }
    }
  }
  if (css.length) {
    const r = await stylelint.lint({
      cwd: RADICE,
      files: css.map((f) => path.resolve(RADICE, f)),
      config: {
        plugins: ['stylelint-no-unsupported-browser-features', pluginFocus],
        rules: {
          'plugin/no-unsupported-browser-features': [true, {
            browsers: bersaglio.browsers,
            ignore: Object.keys(CSS_ACCETTATE),
            ignorePartialSupport: false,
          }],
          [FOCUS_PROTETTO]: true,
        },
      },
    });
    for (const f of r.results) {
      for (const w of f.warnings) problemi.push({ file: relativo(f.source), line: w.line || 0, text: w.text });
      for (const e of f.parseErrors || []) problemi.push({ file: relativo(f.source), line: e.line || 0, text: e.text });
    }
  }
  return problemi;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const scelti = process.argv.slice(2);
  const file = scelti.length
    ? { js: scelti.filter((f) => /\.m?js$/.test(f)), css: scelti.filter((f) => f.endsWith('.css')) }
    : FILE_PREDEFINITI;
  const bersaglio = obiettivo();
  const problemi = await controlla({ ...file, bersaglio });
  for (const p of problemi) console.log(`${p.file}:${p.line}: ${p.text}`);
  console.log(`bersaglio: macOS ${bersaglio.macos} → ${bersaglio.browsers.join(', ')}; ${problemi.length} problemi`);
  process.exitCode = problemi.length ? 1 : 0;
}
