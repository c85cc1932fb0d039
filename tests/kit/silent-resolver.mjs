// Runs inside fresh mount, network and process namespaces (see
// kit.test.mjs): /etc/resolv.conf there names 127.0.0.1, where this script
// holds a UDP socket that reads every query and never answers. Starts the
// kit client runs it is given, all at once, each with a watchdog, then
// reports as one JSON line how long each took, how many queries the
// resolver was sent and which processes outlived the runs.
import dgram from 'node:dgram';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';

const { client, runs, watchdogMs } = JSON.parse(process.argv[2]);

const socket = dgram.createSocket('udp4');
let queries = 0;
socket.on('message', () => (queries += 1));
await new Promise((resolve) => socket.bind(53, '127.0.0.1', resolve));

function start({ args, cwd }) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(process.execPath, [client, ...args], {
      cwd,
      env: { PATH: process.env.PATH, HOME: cwd, NO_COLOR: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    let killed = false;
    const watchdog = setTimeout(() => {
      killed = true;
      child.kill('SIGKILL');
    }, watchdogMs);
    child.on('close', (code) => {
      clearTimeout(watchdog);
      resolve({ args, ms: Date.now() - started, code, out, err, killed });
    });
  });
}

const results = await Promise.all(runs.map(start));
// This script is the namespace's first process: whatever a run left behind
// is still listed here, a zombie included.
const leftovers = readdirSync('/proc')
  .filter((name) => /^\d+$/.test(name) && Number(name) !== process.pid)
  .map((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ').trim() || `[${pid}]`;
    } catch {
      return null;
    }
  })
  .filter((line) => line !== null);
socket.close();
process.stdout.write(JSON.stringify({ queries, results, leftovers }) + '\n');
