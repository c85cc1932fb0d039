// The shape of the macOS workflow, which no machine here can run: one build,
// on Apple silicon, that tests, bundles and start-checks the universal .app
// and hands its archive on; an Intel job that needs it, builds and installs
// nothing, unpacks the archive with ditto and start-checks it natively.
//
//   node mac-workflow.mjs FILE
//
// Prints one line per finding and exits 1 when there is any. It reads the
// jobs by their indentation (the workflow is this repository's own, two
// spaces a level), not as YAML in general.
import { readFileSync } from 'node:fs';

const file = process.argv[2];
const lines = readFileSync(file, 'utf8').split('\n');

// jobs: { name: [its lines] }, the lines of each job two levels in.
const jobs = {};
let inJobs = false;
let current = null;
for (const line of lines) {
  if (/^jobs:\s*$/.test(line)) {
    inJobs = true;
    continue;
  }
  if (inJobs && /^\S/.test(line)) inJobs = false;
  if (!inJobs) continue;
  const job = /^ {2}([A-Za-z0-9_-]+):\s*$/.exec(line);
  if (job) {
    current = job[1];
    jobs[current] = [];
  } else if (current) {
    jobs[current].push(line.replace(/\s+#.*$/, ''));
  }
}

const findings = [];
const say = (text) => findings.push(`${file}: ${text}`);
const text = (name) => (jobs[name] || []).join('\n');
const has = (name, re) => re.test(text(name));

const names = Object.keys(jobs);
if (names.join(' ') !== 'build intel') say(`lavori: ${names.join(', ') || 'nessuno'} invece di build e intel`);
if (lines.some((l) => /^\s*matrix:/.test(l))) say('una matrice: la build si fa una volta sola');

if (!has('build', /^ {4}runs-on: macos-15\s*$/m)) say('build non gira su macos-15 (Apple silicon)');
for (const [re, what] of [
  [/cmake --build/, 'la compilazione'],
  [/ctest /, 'GoogleTest'],
  [/scripts\/mac-bundle /, 'scripts/mac-bundle'],
  [/scripts\/start-check /, 'scripts/start-check'],
  [/uses: actions\/upload-artifact@\S+\n\s+with:\n\s+name: fenduro-quarn-mac-app\n\s+path: build\/mac\/\*\.zip/, "l'archivio per il lavoro Intel"],
]) {
  if (!has('build', re)) say(`build: manca ${what}`);
}

if (!has('intel', /^ {4}runs-on: macos-15-intel\s*$/m)) say('intel non gira su macos-15-intel');
if (!has('intel', /^ {4}needs: build\s*$/m)) say('intel non aspetta build (needs: build)');
for (const [re, what] of [
  [/uses: actions\/download-artifact@\S+\n\s+with:\n\s+name: fenduro-quarn-mac-app/, "lo scaricamento dell'archivio di build"],
  [/ditto -x -k /, "l'estrazione con ditto -x -k"],
  [/scripts\/start-check /, 'scripts/start-check'],
]) {
  if (!has('intel', re)) say(`intel: manca ${what}`);
}
for (const [re, what] of [
  [/\bbrew\b/, 'Homebrew'],
  [/\bcmake\b|\bctest\b|\bmake\b|\bclang/, 'una compilazione'],
  [/\bnpm\b/, 'npm'],
  [/scripts\/mac-bundle/, 'un nuovo pacchetto'],
]) {
  if (has('intel', re)) say(`intel: ${what}, che lì non deve esserci`);
}

for (const f of findings) console.log(f);
process.exit(findings.length ? 1 : 0);
