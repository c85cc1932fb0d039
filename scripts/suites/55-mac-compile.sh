#!/usr/bin/env bash
# The Mac edition's own code, compiled here as far as this machine allows:
# the Cocoa host (Objective-C++ with ARC), the Darwin OS file and the entry,
# for an Apple target (x86_64-apple-macos11) with availability enforced, as
# syntax only, for each slice of the universal .app (x86_64-apple-macos11
# and arm64-apple-macos11). AppKit and Foundation come from Debian's GNUstep headers; the
# WebKit classes, Grand Central Dispatch and the Darwin-only C calls from the
# declarations in native/tests/mac-headers/, written from Apple's
# documentation with the release each appeared in. Then it proves the check
# bites: copies seeded with a misspelled selector, with a call newer than
# macOS 11, and the Darwin file built for a release older than one of its
# calls must each fail, and for that reason. Last, the Darwin file's run-time
# choices (Darwin's answer or the portable fallback) run here against fake
# Darwin calls (native/tests/darwin/).
cd "$(dirname "$0")/../.."
src=native/src
headers=native/tests/mac-headers
. scripts/suites/lib/checks.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
finish() { summary; exit $?; }

# ---- What the check needs ---------------------------------------------------------
gcc_objc=$(dirname "$(gcc -print-file-name=include/objc/objc.h 2>/dev/null)")
gcc_objc=${gcc_objc%/objc}
missing=()
command -v clang++ >/dev/null || missing+=("clang++ (clang)")
[ -f /usr/include/GNUstep/AppKit/AppKit.h ] || missing+=("AppKit di GNUstep (libgnustep-gui-dev)")
[ -f "$gcc_objc/objc/runtime.h" ] || missing+=("objc/runtime.h di GCC (gobjc++)")
[ -f /usr/include/Block.h ] || missing+=("Block.h (libblocksruntime-dev)")
[ -f /usr/include/gtest/gtest.h ] || missing+=("GoogleTest (libgtest-dev)")
cxx_version=$(gcc -dumpversion | cut -d. -f1)
[ -d "/usr/aarch64-linux-gnu/include/c++/$cxx_version" ] ||
  missing+=("intestazioni arm64 (libc6-dev-arm64-cross, libstdc++-$cxx_version-dev-arm64-cross)")
if ((${#missing[@]})); then
  ko "gli strumenti del controllo ci sono (scripts/setup li installa)" "$(printf 'manca %s\n' "${missing[@]}")"
  finish
fi

# The build's settings header, with placeholder values: only its shape matters.
mkdir -p "$scratch/generated"
sed 's/@[A-Z_]*@/x/g' "$src/core/settings.h.in" >"$scratch/generated/settings.h"

# clang under an Apple target, on this machine's headers:
# - libstdc++ and glibc in place of the SDK's libc++ and libc: glibc limited
#   to POSIX and BSD (no _GNU_SOURCE), so a GNU-only call is an error as on a
#   Mac; __nonnull, which clang predefines for Apple targets and glibc uses
#   differently, is left to glibc;
# - mac-headers/ first: it stands in for the SDK where glibc and GNUstep have
#   nothing, and adds the SDK's availability to the calls used;
# - the Objective-C runtime is the Apple one the target implies (ARC,
#   blocks, weak references); GNUstep's headers only supply the classes.
common=(
  -fsyntax-only -std=c++20 -Wall -Wextra -Werror -Werror=unguarded-availability-new
  -U__nonnull -D_XOPEN_SOURCE=700 -D_DEFAULT_SOURCE
  -nostdinc++ -isystem "$headers"
  -I"$src" -I"$src/core" -I"$src/core/sys" -I"$src/app" -I"$src/host" -I"$scratch/generated"
)
objcxx=(
  -x objective-c++ -fobjc-arc -fblocks
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1
  -isystem /usr/include/GNUstep -isystem "$gcc_objc"
)
# The C and C++ libraries' headers of each slice's architecture (Debian's
# own for x86_64, its cross-compilation ones for arm64): glibc's bits differ.
arch_includes() {
  case "$1" in
    x86_64) printf '%s\n' -isystem "/usr/include/c++/$cxx_version" \
              -isystem "/usr/include/x86_64-linux-gnu/c++/$cxx_version" -isystem /usr/include/x86_64-linux-gnu ;;
    arm64) local x=/usr/aarch64-linux-gnu/include
           printf '%s\n' -isystem "$x/c++/$cxx_version" -isystem "$x/c++/$cxx_version/aarch64-linux-gnu" -isystem "$x" ;;
  esac
}
# compile [ARCH] MACOS FILE: the Objective-C++ or C++ file for
# ARCH-apple-macosMACOS (x86_64 when ARCH is not given).
compile() {
  local arch=x86_64
  case "$1" in x86_64|arm64) arch=$1; shift ;; esac
  local target=(-target "$arch-apple-macos$1") file=$2 inc
  # After mac-headers/, whose wrappers come first.
  mapfile -t inc < <(arch_includes "$arch")
  case "$file" in
    *.mm) clang++ "${target[@]}" "${common[@]}" "${inc[@]}" "${objcxx[@]}" "$file" ;;
    *) clang++ "${target[@]}" "${common[@]}" "${inc[@]}" -x c++ "$file" ;;
  esac
}

# ---- The Mac edition's files ---------------------------------------------------------
for arch in x86_64 arm64; do
  check "l'host Cocoa si compila ($arch, Objective-C++, ARC, macOS 11)" compile $arch 11.0 "$src/host/cocoa/cocoa_host.mm"
  check "il file Darwin del livello di sistema si compila ($arch, macOS 11)" compile $arch 11.0 "$src/core/sys/sys_darwin.cpp"
  check "l'ingresso del programma si compila ($arch, macOS 11)" compile $arch 11.0 "$src/main.cpp"
done

# ---- The check bites ------------------------------------------------------------------
# seeded NAME FROM SED: a copy of FROM changed by the sed script; fails when
# the script changed nothing (the seed would prove nothing).
seeded() {
  local copy="$scratch/$1.${2##*.}"
  sed "$3" "$2" >"$copy"
  if cmp -s "$2" "$copy"; then echo "il seme non ha cambiato $2" >&2; return 1; fi
  echo "$copy"
}
# must_fail WHY MACOS FILE: the compile fails, with WHY among its errors.
must_fail() {
  local out
  if out=$(compile "$2" "$3" 2>&1); then echo "compilato senza errori"; return 1; fi
  grep -qF -- "$1" <<<"$out" || { echo "fallito, ma non per: $1"; echo "$out"; return 1; }
}

host=$src/host/cocoa/cocoa_host.mm
anchor='^\( *\)host\.view\.UIDelegate = guard;$'

if typo=$(seeded selettore "$host" 's/addScriptMessageHandlerWithReply:messages/addScriptMessageHandlerWithReplay:messages/'); then
  check "un selettore scritto male non si compila" must_fail \
    "declares the selector 'addScriptMessageHandlerWithReplay:contentWorld:name:'" 11.0 "$typo"
else
  ko "un selettore scritto male non si compila" "il seme non si applica a $host"
fi

if newer=$(seeded recente "$host" "s/$anchor/&\n\1host.view.inspectable = YES;/"); then
  check "una chiamata più recente di macOS 11 non si compila" must_fail \
    "'setInspectable:' is only available on macOS 13.3 or newer" 11.0 "$newer"
else
  ko "una chiamata più recente di macOS 11 non si compila" "il seme non si applica a $host"
fi

# The same call behind @available is accepted: the failure above is the
# availability rule at work, not the call itself.
if guarded=$(seeded protetta "$host" \
  "s/$anchor/&\n\1if (@available(macOS 13.3, *)) host.view.inspectable = YES;/"); then
  check "la stessa chiamata dentro @available si compila" compile 11.0 "$guarded"
else
  ko "la stessa chiamata dentro @available si compila" "il seme non si applica a $host"
fi

check "il file Darwin per macOS 10.14 non si compila (addchdir_np è del 10.15)" must_fail \
  "'posix_spawn_file_actions_addchdir_np' is only available on macOS 10.15 or newer" 10.14 \
  "$src/core/sys/sys_darwin.cpp"

# An Objective-C method with a misspelled name compiles as a method nobody
# calls: every method of the host's delegates and handlers must be one their
# protocols declare (WebKit's in mac-headers/, AppKit's in GNUstep's).
delegate_selectors() {
  python3 - "$1" "$headers" /usr/include/GNUstep/AppKit <<'PY'
import glob, re, sys
def selectors(text, pattern):
    found = []
    for decl in re.findall(pattern, text, re.S | re.M):
        bare = re.sub(r'\([^()]*(\([^()]*\)[^()]*)*\)', ' ', '(' + decl)
        parts = re.findall(r'(\w+)\s*:', bare)
        found.append(''.join(p + ':' for p in parts) if parts else bare.split()[0])
    return found
src = open(sys.argv[1]).read()
declared = set()
for d in sys.argv[2:]:
    for h in glob.glob(d + '/**/*.h', recursive=True):
        declared.update(selectors(open(h, errors='replace').read(), r'^\s*- \((.*?);'))
bad = []
for cls in ('FQAppDelegate', 'FQPageGuard', 'FQSchemeHandler', 'FQMessageHandler'):
    m = re.search(r'@implementation %s\b(.*?)@end' % cls, src, re.S)
    if not m:
        bad.append(cls + ': implementazione non trovata'); continue
    for sel in selectors(m.group(1), r'^- \((.*?)\{'):
        if sel not in declared:
            bad.append(f'{cls}: {sel} non è dichiarato da nessun protocollo')
print('\n'.join(bad)); sys.exit(1 if bad else 0)
PY
}
check "i metodi dei delegati dell'host Cocoa sono quelli dei loro protocolli" delegate_selectors "$host"
if typo=$(seeded delegato "$host" 's/webViewWebContentProcessDidTerminate:/webViewWebContentProcessDidTerminated:/'); then
  check "un metodo di delegato scritto male è colto" eval \
    '! out=$(delegate_selectors "$typo") && grep -qF "FQPageGuard: webViewWebContentProcessDidTerminated: non è dichiarato" <<<"$out"'
else
  ko "un metodo di delegato scritto male è colto" "il seme non si applica a $host"
fi

# The dark appearance is macOS 10.14's: built for 10.13, the host must fail
# for it, which shows the new declarations carry their release.
check "l'host per macOS 10.13 non si compila (NSAppearanceNameDarkAqua è del 10.14)" must_fail \
  "'NSAppearanceNameDarkAqua' is only available on macOS 10.14 or newer" 10.13 "$host"

# The drag strip covers the page's header band: the same height both sides.
header_band() {
  local css page
  css=$(awk '/^\.testa \{/,/^\}/' src/styles.css | sed -n 's/^ *height: *\([0-9][0-9]*\)px;.*/\1/p')
  page=$(sed -n 's/^constexpr CGFloat kHeaderBand = \([0-9][0-9]*\);.*/\1/p' "$host")
  [ -n "$css" ] && [ "$css" = "$page" ] || { echo "striscia $page punti, .testa ${css:-?}px"; return 1; }
}
check "la striscia di trascinamento è alta quanto la testata della pagina (.testa)" header_band

# ---- The macOS configuration ----------------------------------------------------------------
# CMake run as if on macOS (its Darwin platform, clang, no compiler or
# framework test: there is no SDK): the cocoa backend configures without any
# Linux-only module, the host target gets ARC, both slices and macOS 11, a
# deployment target other than Info.plist's minimum is refused, and the
# installer links nothing a Mac without Homebrew lacks.
configure_as_mac() {
  cmake -S . -B "$1" -DFQ_HOST_BACKEND=cocoa -DCMAKE_SYSTEM_NAME=Darwin \
    -DCMAKE_C_COMPILER="$(command -v clang)" -DCMAKE_CXX_COMPILER="$(command -v clang++)" \
    -DCMAKE_OBJCXX_COMPILER="$(command -v clang++)" -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
    -DCMAKE_OSX_SYSROOT=/ -DCMAKE_INSTALL_NAME_TOOL=/bin/true \
    -DCMAKE_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu "${@:2}"
}
mac_configuration() {
  local b=$scratch/cmake-mac out
  out=$(configure_as_mac "$b" 2>&1) || { echo "$out" | tail -n 20; return 1; }
  local bad=()
  grep -qiE 'webkit2gtk|gtk\+-3|x11' "$b/CMakeCache.txt" && bad+=("moduli Linux cercati")
  for t in close_window fenduro-quarn-automation fq_bench_minimal; do
    [ ! -d "$b/CMakeFiles/$t.dir" ] || bad+=("target Linux $t")
  done
  local flags=$b/native/src/host/cocoa/CMakeFiles/fq_host.dir/flags.make
  for f in -fobjc-arc "-arch arm64 -arch x86_64" -mmacosx-version-min=11.0 -Werror=unguarded-availability-new; do
    grep -qF -- "$f" "$flags" 2>/dev/null || bad+=("manca $f all'host")
  done
  grep -q '<string>11.0</string>' "$b/packaging/Info.plist" || bad+=("Info.plist senza 11.0")
  ((${#bad[@]} == 0)) || { printf '%s\n' "${bad[@]}"; return 1; }
}
check "CMake come su macOS: backend cocoa senza moduli Linux, ARC, arm64 e x86_64, macOS 11" mac_configuration

# system_only_link LINK.TXT: names every library on the link line that a Mac
# without Homebrew would lack, and fails if there is one. Allowed: objects
# and static libraries built in the tree, system frameworks, the system's
# own -l libraries, and dynamic libraries directly in /usr/lib or under
# /System/Library.
system_only_link() {
  local tokens t prev="" bad=()
  read -r -a tokens <"$1"
  for t in "${tokens[@]}"; do
    if [ "$prev" = -framework ] || [ "$prev" = -o ]; then prev=$t; continue; fi
    prev=$t
    case "$t" in
      -l*) case "${t#-l}" in c++|System|objc|pthread|m|dl|c) ;; *) bad+=("$t") ;; esac ;;
      -L*|-F*|-Wl,-rpath*|*,-rpath,*) bad+=("$t") ;;
      /usr/lib/*/*|/usr/lib/*.a) bad+=("$t") ;;
      /usr/lib/*|/System/Library/*) ;;
      /*.a|/*.dylib|/*.so|/*.so.*|/*.tbd) bad+=("$t") ;;
    esac
  done
  ((${#bad[@]} == 0)) || { printf 'fuori dal sistema: %s\n' "${bad[@]}"; return 1; }
}
installer_links_system_only() {
  local b=$scratch/cmake-mac link
  link=$b/native/src/CMakeFiles/fenduro-quarn.dir/link.txt
  [ -f "$link" ] || { echo "manca $link"; return 1; }
  system_only_link "$link" || return 1
  # The decoder the page needs is the pinned one, linked in.
  grep -q 'libfq_brotli_dec\.a' "$link" || { echo "decodificatore Brotli fissato assente:"; cat "$link"; return 1; }
}
check "l'installatore per macOS si collega solo a librerie e framework di sistema" installer_links_system_only

# The check bites: the system's Brotli library (Homebrew's, on a Mac) on the
# installer's link line is named.
system_brotli_refused() {
  local b=$scratch/cmake-mac-brotli out
  out=$(configure_as_mac "$b" -DFQ_BROTLI_DECODER=system 2>&1) || { echo "$out" | tail -n 20; return 1; }
  if out=$(system_only_link "$b/native/src/CMakeFiles/fenduro-quarn.dir/link.txt"); then
    echo "accettato il link con la libreria Brotli esterna"; return 1
  fi
  grep -q 'libbrotlidec' <<<"$out" || { echo "rifiutato, ma non per libbrotlidec:"; echo "$out"; return 1; }
}
check "un link con la libreria Brotli fuori dal sistema è rifiutato" system_brotli_refused

older_target_refused() {
  local out
  if out=$(configure_as_mac "$scratch/cmake-mac-1013" -DCMAKE_OSX_DEPLOYMENT_TARGET=10.13 2>&1); then
    echo "configurato per macOS 10.13"; return 1
  fi
  grep -q "ma il bundle dichiara macOS 11.0" <<<"$out" || { echo "$out" | tail -n 20; return 1; }
}
check "CMake rifiuta un deployment target diverso dal macOS minimo della .app" older_target_refused

# ---- The pinned Brotli headers come first --------------------------------------------
# Homebrew's prefix serves nlohmann_json and holds a brotli/decode.h of its
# own. A stand-in prefix like it, whose decode.h is an #error, is put on
# CMake's search path; the asset store (the one file that includes the
# decoder) is then compiled for both slices with the include directories the
# Mac configuration gives it, in their order. Then the check bites: the same
# directories with the stand-in first must hit the #error.
brotli_prefix() {
  local p=$scratch/prefix-homebrew
  [ -d "$p" ] && { echo "$p"; return; }
  mkdir -p "$p/include/brotli" "$p/share/cmake"
  echo '#error "brotli/decode.h del prefisso dei pacchetti, non quello fissato"' >"$p/include/brotli/decode.h"
  ln -s /usr/include/nlohmann "$p/include/nlohmann"
  cp -R /usr/share/cmake/nlohmann_json "$p/share/cmake/"
  echo "$p"
}
# asset_store_includes BUILD: the -I/-isystem options of assets.cpp, one per
# line, in the order the configuration gives them.
asset_store_includes() {
  python3 - "$1/compile_commands.json" <<'PY'
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("/core/assets.cpp"):
        words = shlex.split(entry["command"])
        for i, w in enumerate(words):
            if w in ("-I", "-isystem"):
                print(w); print(words[i + 1])
            elif w.startswith("-I"):
                print(w)
        sys.exit(0)
sys.exit("assets.cpp non è in compile_commands.json")
PY
}
# compile_assets ARCH INCLUDES...: assets.cpp, syntax only, for ARCH-apple-macos11.
compile_assets() {
  local arch=$1 inc; shift
  mapfile -t inc < <(arch_includes "$arch")
  clang++ -target "$arch-apple-macos11.0" -fsyntax-only -std=c++20 -U__nonnull -D_XOPEN_SOURCE=700 \
    -D_DEFAULT_SOURCE -nostdinc++ "$@" -isystem "$headers" "${inc[@]}" -x c++ "$src/core/assets.cpp"
}
pinned_brotli_first() {
  local prefix b=$scratch/cmake-mac-prefix out flags
  prefix=$(brotli_prefix)
  out=$(configure_as_mac "$b" -DCMAKE_PREFIX_PATH="$prefix" -Dnlohmann_json_DIR="$prefix/share/cmake/nlohmann_json" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON 2>&1) || { echo "$out" | tail -n 20; return 1; }
  mapfile -t flags < <(asset_store_includes "$b") || return 1
  grep -qxF "$prefix/include" < <(printf '%s\n' "${flags[@]}") ||
    { echo "il prefisso finto non è tra le cartelle incluse:"; printf '%s\n' "${flags[@]}"; return 1; }
  for arch in x86_64 arm64; do
    out=$(compile_assets "$arch" "${flags[@]}" 2>&1) || { echo "$arch:"; echo "$out"; return 1; }
  done
  # The stand-in is really there to be found: placed first, it is the one read.
  if out=$(compile_assets x86_64 -isystem "$prefix/include" "${flags[@]}" 2>&1); then
    echo "il decode.h finto non è stato letto nemmeno messo per primo"; return 1
  fi
  grep -qF "del prefisso dei pacchetti" <<<"$out" || { echo "fallito, ma non per il decode.h finto:"; echo "$out"; return 1; }
}
check "l'archivio della pagina legge brotli/decode.h fissato prima di quello del prefisso dei pacchetti (arm64 e x86_64)" pinned_brotli_first

# ---- The Darwin file's run-time choices ---------------------------------------------------
# Built for this machine against the same declarations, with fake Darwin
# calls and fake portable fallbacks (native/tests/darwin/sys_darwin_test.cpp).
darwin_choices() {
  clang++ -std=c++20 -Wall -Wextra -Werror -isystem "$headers" -I"$src/core/sys" \
    "$src/core/sys/sys_darwin.cpp" native/tests/darwin/sys_darwin_test.cpp \
    -lgtest -lgtest_main -pthread -o "$scratch/sys_darwin_test" || return 1
  "$scratch/sys_darwin_test" --gtest_brief=1
}
check "il file Darwin sceglie tra la chiamata Darwin e quella portabile (chiamate finte)" darwin_choices

finish
