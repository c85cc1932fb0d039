#!/usr/bin/env bash
# The shell a Mac runs (scripts/mac-bundle, every `run:` step of
# .github/workflows/macos.yml and the scripts of this repository they call)
# kept to what macOS offers: bash 3.2 and the BSD tools. A static check
# (scripts/suites/lib/mac-shell.mjs), since neither is on this machine. Then
# it proves the check bites: one fault of each kind, seeded into a clean
# script (and one into a workflow step and a script it calls), must each be
# caught for that reason, while the portable form of each passes.
cd "$(dirname "$0")/../.."
. scripts/suites/lib/checks.sh
. scripts/suites/lib/node-tests.sh
node=$(node_bin)
[[ $node = /* ]] || node=$PWD/$node
checker=$PWD/scripts/suites/lib/mac-shell.mjs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check "scripts/mac-bundle si legge (bash -n)" bash -n scripts/mac-bundle
check "il Mac esegue solo ciò che bash 3.2 e gli strumenti BSD offrono" \
  "$node" "$checker" --workflow .github/workflows/macos.yml scripts/mac-bundle

# ---- The check bites -----------------------------------------------------------------
# A clean script holding the portable form of each seeded fault.
cat >"$work/base" <<'SH'
#!/usr/bin/env bash
set -euo pipefail
vuoto=()
echo ${vuoto[@]+"${vuoto[@]}"} "${#vuoto[@]}"
nome=Anna; echo "$nome" | tr '[:upper:]' '[:lower:]'
while IFS= read -r riga; do echo "$riga"; done <f
make 2>&1 | tee log
stat -f %Lp f
sed -i.bak 's/a/b/' f
cd "$(dirname "$0")" && pwd -P
date -u +%Y-%m-%dT%H:%M:%S
cp -Rp a b
SH
check "le forme portabili passano" "$node" "$checker" "$work/base"

# seeded RULE LINE: the base with LINE added must be refused for RULE.
seeded() {
  local copy out
  copy=$work/seme-$((++seeds))
  { cat "$work/base"; echo "$2"; } >"$copy"
  if out=$("$node" "$checker" "$copy"); then echo "nessun rilievo per: $2"; return 1; fi
  grep -qF -- ": $1: " <<<"$out" || { echo "rilevato, ma non come «$1»:"; echo "$out"; return 1; }
}
seeds=0
while IFS='|' read -r rule line; do
  check "seme colto: $rule" seeded "$rule" "$line"
done <<'SEEDS'
array vuoto sotto set -u|codesign --sign - "${vuoto[@]}" app
array associativo (bash 4)|declare -A mappa
maiuscole/minuscole con ${x,,} o ${x^^} (bash 4)|echo "${nome,,}"
mapfile/readarray (bash 4)|mapfile -t righe <f
SEEDS
# The seeds that hold a "|" themselves.
check "seme colto: |& (bash 4)" seeded "|& (bash 4)" "make |& tee log"
while IFS=@ read -r rule line; do
  check "seme colto: $rule" seeded "$rule" "$line"
done <<'SEEDS'
stat con opzioni GNU (-c, --format, --printf)@mode=$(stat -c %a f)
sed -i senza suffisso (BSD sed lo esige attaccato: -i.bak)@sed -i 's/a/b/' f
readlink -f (non in macOS 11)@qui=$(readlink -f "$0")
date con opzioni GNU (-d, --date, -I, --iso-8601, --rfc-3339)@ieri=$(date -d yesterday +%F)
cp con opzioni GNU (opzioni lunghe, -t, -T, -u, -d, -b, -l...)@cp --reflink=auto a b
SEEDS

# A workflow step, and a script of the repository that the step calls.
workflow_and_callee() {
  mkdir -p "$work/repo/scripts" "$work/repo/wf"
  printf '#!/usr/bin/env bash\nset -eu\nsed -i "s/a/b/" f\n' >"$work/repo/scripts/aiuto"
  cat >"$work/repo/wf/mac.yml" <<'YML'
jobs:
  mac:
    steps:
      - name: passo
        run: |
          echo ciao
          readarray -t righe <f
          scripts/aiuto
YML
  local out
  if out=$(cd "$work/repo" && "$node" "$checker" --workflow wf/mac.yml); then echo "nessun rilievo"; return 1; fi
  grep -qF 'wf/mac.yml:7: mapfile/readarray' <<<"$out" || { echo "il passo non è stato letto:"; echo "$out"; return 1; }
  grep -qF 'scripts/aiuto:3: sed -i senza suffisso' <<<"$out" || { echo "lo script chiamato non è stato letto:"; echo "$out"; return 1; }
}
check "semi colti in un passo del workflow e nello script che chiama" workflow_and_callee

# ---- The workflow's shape ---------------------------------------------------------
shape=$PWD/scripts/suites/lib/mac-workflow.mjs
check "il workflow: una build su Apple silicon, il lavoro Intel ne avvia l'archivio senza Homebrew né build" \
  "$node" "$shape" .github/workflows/macos.yml
# seeded_workflow WHAT SED: a copy changed by SED must be refused, saying WHAT.
seeded_workflow() {
  local copy=$work/wf-$((++seeds)).yml out
  sed "$2" .github/workflows/macos.yml >"$copy"
  if cmp -s "$copy" .github/workflows/macos.yml; then echo "il seme non cambia il workflow"; return 1; fi
  if out=$("$node" "$shape" "$copy"); then echo "nessun rilievo"; return 1; fi
  grep -qF -- "$1" <<<"$out" || { echo "rilevato, ma non «$1»:"; echo "$out"; return 1; }
}
while IFS='@' read -r what script; do
  check "seme colto nel workflow: $what" seeded_workflow "$what" "$script"
done <<'SEEDS'
intel: Homebrew, che lì non deve esserci@/^  intel:/,$ s/^\(      - name: Unpack with ditto\)$/      - run: brew install brotli\n\1/
intel non aspetta build (needs: build)@/^    needs: build$/d
intel: manca l'estrazione con ditto -x -k@s/ditto -x -k dist/unzip -q dist/
build: manca scripts/start-check@/^  build:/,/^  intel:/ s/scripts\/start-check /true /
build non gira su macos-15 (Apple silicon)@s/^    runs-on: macos-15$/    runs-on: macos-15-intel/
SEEDS

summary
