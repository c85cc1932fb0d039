// The WebKit the page must run on: the Safari that shipped with the oldest
// macOS the app accepts. A WKWebView uses the system's WebKit, and a Mac
// that was never updated past its first release has only that one, so the
// floor is the app's minimum macOS (FQ_MACOS_MINIMUM in CMakeLists.txt, the
// one source of the deployment target and of LSMinimumSystemVersion), read
// from there and never written again anywhere else.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const RADICE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The Safari each macOS release shipped with (Apple's release notes). A
// minimum outside the table is refused rather than guessed.
const SAFARI_DI_MACOS = { 11: 14, 12: 15, 13: 16, 14: 17, 15: 18, 26: 26 };

export function macosMinimo(cmakeLists = path.join(RADICE, 'CMakeLists.txt')) {
  const testo = fs.readFileSync(cmakeLists, 'utf8');
  const m = /^\s*set\(FQ_MACOS_MINIMUM\s+"([0-9.]+)"\)/m.exec(testo);
  if (!m) throw new Error(`FQ_MACOS_MINIMUM non trovato in ${cmakeLists}`);
  return m[1];
}

// {macos, safari, browsers}: `browsers` is the browserslist query both the
// script and the style sheet are checked against.
export function obiettivo(macos = macosMinimo()) {
  const principale = Number(String(macos).split('.')[0]);
  const safari = SAFARI_DI_MACOS[principale];
  if (safari === undefined) throw new Error(`macOS ${macos}: non so quale Safari abbia`);
  return { macos: String(macos), safari, browsers: [`safari ${safari}`] };
}

// Compares dotted versions numerically: true when `a` is newer than `b`.
export function piuNuova(a, b) {
  const x = String(a).split('.').map(Number);
  const y = String(b).split('.').map(Number);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] || 0) - (y[i] || 0);
    if (d !== 0) return d > 0;
  }
  return false;
}
