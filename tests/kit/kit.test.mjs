// The kit client as the installer ships it (build/resources/kit.mjs), run
// with Node inside temporary home folders. No network: the build's kit
// server is under .example and does not resolve; the commands that talk to a
// server are also run against a small local HTTP server through a copy of
// the client whose stamp names it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtemp, mkdir, readFile, writeFile, rm, readdir, symlink } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = path.resolve(root, process.env.FQ_BUILD_DIR || 'build');
const client = path.join(buildDir, 'resources', 'kit.mjs');

function run(args, { cwd, env = {}, script = client } = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [script, ...args], {
      cwd,
      env: { PATH: process.env.PATH, HOME: cwd, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    const started = Date.now();
    child.on('close', (code, signal) => resolve({ code, signal, out, err, ms: Date.now() - started }));
  });
}

async function folder(t) {
  const dir = await mkdtemp(path.join(tmpdir(), 'fq-kit-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  return dir;
}

async function soundFolder(t) {
  const dir = await folder(t);
  await writeFile(path.join(dir, 'CLAUDE.md'), '## Chi sono\nMi chiamo Anna.\n\n# Mappa\n');
  await mkdir(path.join(dir, '.kit'));
  await writeFile(path.join(dir, '.kit', 'installer.json'), '{\n  "nome": "Anna"\n}');
  return dir;
}

// A copy of the shipped client whose stamp names `server`.
async function clientFor(t, server) {
  const dir = await folder(t);
  const text = await readFile(client, 'utf8');
  const lines = text.split('\n');
  assert.match(lines[0], /^const TIMBRO = /);
  lines[0] = `const TIMBRO = ${JSON.stringify({ server, prova: false })};`;
  const copy = path.join(dir, 'kit.mjs');
  await writeFile(copy, lines.join('\n'));
  return copy;
}

async function localServer(t, routes) {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(req.url);
    const route = routes[req.url];
    if (!route) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(route.status ?? 200, { 'content-type': 'text/plain' }).end(route.body ?? '');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => new Promise((r) => server.close(r)));
  return { url: `http://127.0.0.1:${server.address().port}`, seen };
}

test('the first line is the stamp naming the build\'s kit server, not a test client', async () => {
  const first = (await readFile(client, 'utf8')).split('\n')[0];
  const m = /^const TIMBRO = (.*);$/.exec(first);
  assert.ok(m, first);
  const stamp = JSON.parse(m[1]);
  assert.equal(typeof stamp.server, 'string');
  assert.match(stamp.server, /^https?:\/\/[^/]+.*[^/]$/);
  assert.equal(stamp.prova, false);
});

test('motore-config prints the stamp', async (t) => {
  const dir = await folder(t);
  const first = (await readFile(client, 'utf8')).split('\n')[0];
  const r = await run(['motore-config'], { cwd: dir });
  assert.equal(r.code, 0);
  assert.deepEqual(JSON.parse(r.out), JSON.parse(first.slice('const TIMBRO = '.length, -1)));
});

test('stato on a sound folder: exit 0, offline said in Italian, bounded time', async (t) => {
  const dir = await soundFolder(t);
  const r = await run(['stato'], { cwd: dir, env: { NO_COLOR: '1' } });
  assert.equal(r.code, 0, r.out + r.err);
  assert.match(r.out, /Chi sono/);
  assert.match(r.out, /installer\.json leggibile \(per Anna\)/);
  assert.match(r.out, new RegExp(`Node\\.js ${process.version.replace(/\./g, '\\.')}`));
  assert.match(r.out, /funziona anche offline/);
  assert.match(r.out, /Tutto a posto/);
  assert.doesNotMatch(r.out, /\x1b\[/);
  assert.ok(r.ms < 10000, `took ${r.ms} ms`);
});

test('stato names what is wrong and exits non-zero', async (t) => {
  const cases = [
    {
      label: 'no map',
      setup: async (dir) => {
        await rm(path.join(dir, 'CLAUDE.md'));
      },
      reason: /manca CLAUDE\.md/,
    },
    {
      label: 'map without the identity section',
      setup: async (dir) => writeFile(path.join(dir, 'CLAUDE.md'), '# Mappa\nChi sono io?\n'),
      reason: /senza la sezione "## Chi sono"/,
    },
    {
      label: 'broken installer.json',
      setup: async (dir) => writeFile(path.join(dir, '.kit', 'installer.json'), '{"nome": '),
      reason: /installer\.json mancante o illeggibile/,
    },
    {
      label: 'installer.json not an object',
      setup: async (dir) => writeFile(path.join(dir, '.kit', 'installer.json'), '[1]'),
      reason: /installer\.json mancante o illeggibile/,
    },
  ];
  for (const c of cases) {
    const dir = await soundFolder(t);
    await c.setup(dir);
    const r = await run(['stato'], { cwd: dir, env: { NO_COLOR: '1' } });
    assert.notEqual(r.code, 0, c.label);
    assert.match(r.out, /Da sistemare: /, c.label);
    assert.match(r.out, c.reason, c.label);
  }
});

test('stato reports a reachable kit server', async (t) => {
  const srv = await localServer(t, { '/stato': { body: 'ok' } });
  const dir = await soundFolder(t);
  const r = await run(['stato'], { cwd: dir, script: await clientFor(t, srv.url), env: { NO_COLOR: '1' } });
  assert.equal(r.code, 0, r.out);
  assert.match(r.out, /Server del Kit raggiungibile/);
  assert.deepEqual(srv.seen, ['/stato']);
});

test('a kit server that never answers is given up after the time-out', async (t) => {
  const sockets = [];
  const server = createServer(() => {}); // never answers
  server.on('connection', (s) => sockets.push(s));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => {
    sockets.forEach((s) => s.destroy());
    return new Promise((r) => server.close(r));
  });
  const dir = await soundFolder(t);
  const script = await clientFor(t, `http://127.0.0.1:${server.address().port}`);
  const r = await run(['stato'], { cwd: dir, script, env: { NO_COLOR: '1' } });
  assert.equal(r.code, 0, r.out);
  assert.match(r.out, /nessuna risposta entro 3 secondi/);
  assert.ok(r.ms < 8000, `took ${r.ms} ms`);
});

// A DNS server that never answers, met through the system's resolver as the
// client meets it: a mount namespace where /etc/resolv.conf names a socket of
// silent-resolver.mjs, in a network namespace of its own. The resolver is
// told to wait 30 s per query, so a run that waits for it shows plainly.
// Needs namespaces (root, or unprivileged user namespaces) and `ip`.
function namespaceCommand() {
  const inside = ['--mount', '--net', '--pid', '--fork', '--mount-proc'];
  for (const prefix of [[], ['--user', '--map-root-user']]) {
    const probe = spawnSync('unshare', [...prefix, ...inside, 'ip', 'link', 'set', 'lo', 'up'], { stdio: 'ignore' });
    if (probe.status === 0) return [...prefix, ...inside];
  }
  return null;
}

test('every command that asks the server ends within its 3 s, name resolution included', async (t) => {
  const unshare = namespaceCommand();
  if (!unshare) {
    t.skip('no mount and network namespaces here (unshare, ip)');
    return;
  }
  const dir = await soundFolder(t);
  const resolvConf = path.join(dir, 'resolv.conf');
  await writeFile(resolvConf, 'nameserver 127.0.0.1\noptions timeout:30 attempts:1\n');
  const spec = {
    client,
    watchdogMs: 12000,
    runs: ['stato', 'aggiorna', 'ripristina'].map((cmd) => ({ args: [cmd], cwd: dir })),
  };
  const helper = path.join(root, 'tests', 'kit', 'silent-resolver.mjs');
  const script = 'ip link set lo up && mount --bind "$1" /etc/resolv.conf && exec "$2" "$3" "$4"';
  const ns = spawnSync(
    'unshare',
    [...unshare, 'sh', '-c', script, 'sh', resolvConf, process.execPath, helper, JSON.stringify(spec)],
    { encoding: 'utf8', timeout: 30000 },
  );
  assert.equal(ns.status, 0, ns.stderr);
  const report = JSON.parse(ns.stdout);
  assert.ok(report.queries > 0, 'the client never asked the resolver: the test did not reach it');
  const said = { stato: /Server del Kit .* nessuna risposta entro 3 secondi/, aggiorna: /Aggiornamento non riuscito: nessuna risposta entro 3 secondi/, ripristina: /Ripristino non riuscito: nessuna risposta entro 3 secondi/ };
  for (const r of report.results) {
    const [cmd] = r.args;
    assert.equal(r.killed, false, `${cmd} still running after ${spec.watchdogMs} ms`);
    assert.ok(r.ms < 6000, `${cmd} took ${r.ms} ms`);
    assert.match(r.out, said[cmd], cmd);
  }
  assert.deepEqual(report.leftovers, [], 'processes outlived the runs');
});

test('colour only on a terminal: piped output has no escapes even without NO_COLOR', async (t) => {
  const dir = await soundFolder(t);
  const r = await run(['stato'], { cwd: dir });
  assert.doesNotMatch(r.out, /\x1b\[/);
});

test('unknown or missing command: Italian usage on stderr, exit 2', async (t) => {
  const dir = await folder(t);
  for (const args of [[], ['STATO'], ['--help'], ['boh']]) {
    const r = await run(args, { cwd: dir });
    assert.equal(r.code, 2, args.join(' '));
    assert.match(r.err, /^(Comando sconosciuto: .*\n)?Uso: node kit\.mjs <comando>/);
    assert.equal(r.out, '');
  }
});

test('aggiorna and ripristina fail clearly when the kit server is unreachable', async (t) => {
  const dir = await soundFolder(t);
  const before = await readdir(dir);
  for (const [cmd, text] of [['aggiorna', /Aggiornamento non riuscito: /], ['ripristina', /Ripristino non riuscito: /]]) {
    const r = await run([cmd], { cwd: dir, env: { NO_COLOR: '1' } });
    assert.notEqual(r.code, 0, cmd);
    assert.match(r.out, text, cmd);
  }
  assert.deepEqual(await readdir(dir), before);
});

test('aggiorna replaces the client only with an official one from its own server', async (t) => {
  const dir = await soundFolder(t);
  // A server that hands out `body(url)` as /kit.mjs; the client copy's stamp names it.
  async function serving(body, status = 200) {
    let url = '';
    const srv = createServer((req, res) => {
      if (req.url !== '/kit.mjs') return res.writeHead(404).end();
      res.writeHead(status).end(body(url));
    });
    await new Promise((r) => srv.listen(0, '127.0.0.1', r));
    t.after(() => new Promise((r) => srv.close(r)));
    url = `http://127.0.0.1:${srv.address().port}`;
    return { script: await clientFor(t, url), url };
  }
  const refused = [
    (url) => `const TIMBRO = {"server":"https://altro.example","prova":false};\n`,
    (url) => `const TIMBRO = {"server":"${url}","prova":true};\n`,
    (url) => `// nessun timbro\n`,
  ];
  for (const body of refused) {
    const { script } = await serving(body);
    const mine = await readFile(script, 'utf8');
    const r = await run(['aggiorna'], { cwd: dir, script });
    assert.equal(r.code, 4, r.out);
    assert.match(r.out, /Aggiornamento rifiutato/);
    assert.equal(await readFile(script, 'utf8'), mine);
  }

  const broken = await serving(() => 'x', 500);
  const mine = await readFile(broken.script, 'utf8');
  const r500 = await run(['aggiorna'], { cwd: dir, script: broken.script });
  assert.equal(r500.code, 3);
  assert.match(r500.out, /il server ha risposto 500/);
  assert.equal(await readFile(broken.script, 'utf8'), mine);

  const newer = (url) => `const TIMBRO = {"server":"${url}/","prova":false};\nconsole.log('nuovo');\n`;
  const good = await serving(newer);
  const r = await run(['aggiorna'], { cwd: dir, script: good.script });
  assert.equal(r.code, 0, r.out + r.err);
  assert.match(r.out, /Client del Kit aggiornato\./);
  assert.equal(await readFile(good.script, 'utf8'), newer(good.url));
  // No temporary file left beside the client.
  assert.deepEqual(await readdir(path.dirname(good.script)), ['kit.mjs']);
});

test('aggiorna with the same client already in place changes nothing', async (t) => {
  const dir = await soundFolder(t);
  let text = '';
  const srv = createServer((req, res) => res.writeHead(200).end(text));
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  t.after(() => new Promise((r) => srv.close(r)));
  const script = await clientFor(t, `http://127.0.0.1:${srv.address().port}`);
  text = await readFile(script, 'utf8');
  const r = await run(['aggiorna'], { cwd: dir, script });
  assert.equal(r.code, 0, r.out);
  assert.match(r.out, /già aggiornato/);
});

test('ripristina puts back missing files only and refuses paths outside the folder', async (t) => {
  const dir = await soundFolder(t);
  await mkdir(path.join(dir, 'memoria'));
  await writeFile(path.join(dir, 'memoria', 'persone.md'), 'mie note');
  const outside = path.join(path.dirname(dir), `fuori-${path.basename(dir)}.md`);
  // Folders of the user's that are links (one leading out of the home
  // folder, one nowhere) and a file where a folder would be: never entered.
  const away = await folder(t);
  await symlink(away, path.join(dir, 'collegata'));
  await symlink(path.join(away, 'manca'), path.join(dir, 'rotta'));
  await writeFile(path.join(dir, 'file'), 'mio');
  const srv = await localServer(t, {
    '/starter.json': {
      body: JSON.stringify({
        file: {
          'memoria/persone.md': 'modello',
          'stato/in-corso.md': '# In corso\n',
          [`../${path.basename(outside)}`]: 'no',
          '/etc/fq-kit-test': 'no',
          'collegata/persone.md': 'no',
          'collegata/sotto/x.md': 'no',
          'rotta/x.md': 'no',
          'file/x.md': 'no',
        },
      }),
    },
  });
  const r = await run(['ripristina'], { cwd: dir, script: await clientFor(t, srv.url) });
  assert.equal(r.code, 0, r.out + r.err);
  assert.match(r.out, /1 file rimessi, 5 già presenti/);
  assert.deepEqual(await readdir(away), []);
  assert.equal(await readFile(path.join(dir, 'file'), 'utf8'), 'mio');
  assert.equal(await readFile(path.join(dir, 'memoria', 'persone.md'), 'utf8'), 'mie note');
  assert.equal(await readFile(path.join(dir, 'stato', 'in-corso.md'), 'utf8'), '# In corso\n');
  await assert.rejects(readFile(outside));
  await assert.rejects(readFile('/etc/fq-kit-test'));
});
