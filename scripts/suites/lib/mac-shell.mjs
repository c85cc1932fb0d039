// What a Mac's shell and tools lack, looked for in the shell a Mac runs:
// macOS ships bash 3.2 and the BSD tools, so what GNU bash 4+ and GNU
// coreutils or sed accept may fail there, and nothing here would notice.
//
//   node mac-shell.mjs [--workflow FILE]... [SCRIPT]...
//
// Scans each SCRIPT, the shell of every `run:` step of each workflow, and
// the scripts of this repository those call (scripts/...), and prints one
// line per finding, "FILE:LINE: RULE: text"; exits 1 when there is any.
// A static check: it reads what the shell would run, line by line, and
// knows nothing of which branch runs.
import { existsSync, readFileSync } from 'node:fs';
import { relative, resolve } from 'node:path';

// The BSD cp's options (macOS cp(1)); any other letter, or any long option,
// is GNU's.
const BSD_CP = new Set('RHLPfinaclNpSsvXx');

// Each rule: its name and a test of one line of shell (comments removed),
// given what is known of the whole script.
const rules = [
  {
    name: 'array vuoto sotto set -u',
    // bash before 4.4 calls "${a[@]}" of an empty array an unbound
    // variable; ${a[@]+"${a[@]}"} is the form it accepts.
    test: (line, script) => {
      if (!script.nounset) return false;
      for (const m of line.matchAll(/(\$\{[A-Za-z_]\w*\[[@*]\]\+"?)?\$\{([A-Za-z_]\w*)\[[@*]\]\}/g)) {
        if (!m[1] && script.maybeEmpty.has(m[2])) return true;
      }
      return false;
    },
  },
  { name: 'array associativo (bash 4)', test: (line) => /\b(declare|local|typeset)\s+(-\w*\s+)*-\w*A/.test(line) },
  { name: 'maiuscole/minuscole con ${x,,} o ${x^^} (bash 4)', test: (line) => /\$\{[A-Za-z_]\w*(\[[^\]]*\])?(\^\^?|,,?)[^}]*\}/.test(line) },
  { name: 'mapfile/readarray (bash 4)', test: (line) => /(^|[\s;&|(])(mapfile|readarray)\b/.test(line) },
  { name: '|& (bash 4)', test: (line) => /\|&/.test(line) },
  {
    name: 'stat con opzioni GNU (-c, --format, --printf)',
    test: (line) => commands(line, 'stat').some((args) => /(^|\s)(-\w*c|--format|--printf)\b/.test(args)),
  },
  {
    name: 'sed -i senza suffisso (BSD sed lo esige attaccato: -i.bak)',
    test: (line) => commands(line, 'sed').some((args) => /(^|\s)(-[a-zA-Z]*i(\s|$)|--in-place\b)/.test(args)),
  },
  {
    name: 'readlink -f (non in macOS 11)',
    test: (line) => commands(line, 'readlink').some((args) => /(^|\s)-[a-zA-Z]*f\b/.test(args)),
  },
  {
    name: 'date con opzioni GNU (-d, --date, -I, --iso-8601, --rfc-3339)',
    test: (line) =>
      commands(line, 'date').some((args) => /(^|\s)(-d|--date|-I\w*|--iso-8601|--rfc-3339)(\s|=|$)/.test(args)),
  },
  {
    name: 'cp con opzioni GNU (opzioni lunghe, -t, -T, -u, -d, -b, -l...)',
    test: (line) =>
      commands(line, 'cp').some((args) =>
        args.split(/\s+/).some((w) => w.startsWith('--') || (/^-[A-Za-z]+$/.test(w) && [...w.slice(1)].some((c) => !BSD_CP.has(c)))),
      ),
  },
];

// The arguments of each use of the command `name` on the line: from the
// name up to the end of that simple command.
function commands(line, name) {
  const found = [];
  const re = new RegExp(`(^|[\\s;&|({\`]|\\$\\()${name}(\\s+([^;&|)\`]*))?`, 'g');
  for (const m of line.matchAll(re)) if (m[3] !== undefined) found.push(m[3]);
  return found;
}

// A line without its comment (a # that starts a word, outside quotes).
function code(line) {
  let quote = null;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (quote) {
      if (c === '\\' && quote === '"') i++;
      else if (c === quote) quote = null;
    } else if (c === '\\') i++;
    else if (c === "'" || c === '"') quote = c;
    else if (c === '#' && (i === 0 || /\s/.test(line[i - 1]))) return line.slice(0, i);
  }
  return line;
}

// Findings in one piece of shell; `where` names it, `first` is the number of
// its first line in the file.
function scan(text, where, first, out) {
  const lines = text.split('\n').map(code);
  const script = {
    nounset: lines.some((l) => /\bset\s+(-[a-zA-Z]*u|-o\s+nounset)/.test(l)),
    // Arrays that can be empty when expanded: given an empty value anywhere.
    maybeEmpty: new Set(
      lines.flatMap((l) => [...l.matchAll(/(?:^|[\s;&(])(?:local\s+|declare\s+-a\s+)?([A-Za-z_]\w*)=\(\s*\)/g)].map((m) => m[1])),
    ),
  };
  lines.forEach((line, i) => {
    for (const rule of rules) {
      if (rule.test(line, script)) out.push(`${where}:${first + i}: ${rule.name}: ${line.trim()}`);
    }
  });
}

// The shell of each `run:` step of a workflow, with the number of its first
// line: a block (`run: |`) or a single line.
function runBlocks(text) {
  const lines = text.split('\n');
  const blocks = [];
  for (let i = 0; i < lines.length; i++) {
    const m = lines[i].match(/^(\s*)(-\s+)?run:\s*(.*)$/);
    if (!m) continue;
    if (!/^[|>][-+]?\s*$/.test(m[3])) {
      blocks.push({ text: m[3], first: i + 1 });
      continue;
    }
    const body = [];
    let indent = null;
    let j = i + 1;
    for (; j < lines.length; j++) {
      const l = lines[j];
      if (l.trim() === '') { body.push(''); continue; }
      const lead = l.match(/^\s*/)[0].length;
      if (indent === null) indent = lead;
      if (lead < indent) break;
      body.push(l.slice(indent));
    }
    blocks.push({ text: body.join('\n'), first: i + 2 });
    i = j - 1;
  }
  return blocks;
}

const root = process.cwd();
const scripts = [];
const workflows = [];
for (let i = 2; i < process.argv.length; i++) {
  if (process.argv[i] === '--workflow') workflows.push(process.argv[++i]);
  else scripts.push(process.argv[i]);
}

const out = [];
const seen = new Set();
// This repository's shell scripts that a piece of shell starts.
const called = (text) =>
  [...text.matchAll(/(?:^|[\s;&|("'`])((?:\.\/)?scripts\/[\w./-]+)/g)]
    .map((m) => resolve(root, m[1]))
    .filter((p) => existsSync(p) && /^#!.*\b(ba)?sh\b/.test(readFileSync(p, 'utf8').split('\n')[0]));

const queue = scripts.map((s) => resolve(s));
for (const wf of workflows) {
  for (const block of runBlocks(readFileSync(wf, 'utf8'))) {
    scan(block.text, relative(root, resolve(wf)), block.first, out);
    queue.push(...called(block.text));
  }
}
while (queue.length > 0) {
  const file = queue.shift();
  if (seen.has(file)) continue;
  seen.add(file);
  const text = readFileSync(file, 'utf8');
  scan(text, relative(root, file), 1, out);
  queue.push(...called(text));
}
for (const line of out) console.log(line);
process.exit(out.length > 0 ? 1 : 0);
