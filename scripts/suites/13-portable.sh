#!/usr/bin/env bash
# Keeps the core and the application layer portable: compiles
# native/src/core/ (with its OS layer's portable file) and native/src/app/
# for both Apple targets of the universal .app (clang -target
# x86_64-apple-macos11 and arm64-apple-macos11, -fsyntax-only),
# against the C library's POSIX and BSD interface only (no _GNU_SOURCE),
# with the Linux-only headers made to fail, and refuses any mention of
# __linux__ or /proc there. Then proves the check can fail: each of a few
# Linux-only seeds, added to a copy of the sources, must be caught.
cd "$(dirname "$0")/../.."
. scripts/suites/lib/checks.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files that must build anywhere: everything of core/ and app/ except
# the platform files of the OS layer.
portable_sources() { # SRC-ROOT
  ls "$1"/core/*.cpp "$1"/core/sys/sys_posix.cpp "$1"/app/*.cpp
}

# What the C++ library's headers need from the C library beyond POSIX (the
# GNU C library only declares these with _GNU_SOURCE): declared here, so
# that only our own code meets the POSIX-only interface.
cat >"$work/libstdcxx-needs.h" <<'H'
#include <pthread.h>
#include <time.h>
extern "C" int pthread_cond_clockwait(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
extern "C" int pthread_mutex_clocklock(pthread_mutex_t*, clockid_t, const struct timespec*);
extern "C" int pthread_rwlock_clockrdlock(pthread_rwlock_t*, clockid_t, const struct timespec*);
extern "C" int pthread_rwlock_clockwrlock(pthread_rwlock_t*, clockid_t, const struct timespec*);
H
# Headers that exist on Linux alone: including one fails.
mkdir -p "$work/linux-only/sys" "$work/linux-only/linux"
for h in sys/sendfile.h sys/epoll.h sys/inotify.h sys/eventfd.h sys/signalfd.h sys/timerfd.h \
         sys/prctl.h sys/sysinfo.h sys/vfs.h sys/statfs.h sys/fsuid.h sys/personality.h \
         mntent.h malloc.h linux/fs.h; do
  printf '#error "<%s> is Linux-only: the call belongs in core/sys/sys_linux.cpp"\n' "$h" >"$work/linux-only/$h"
done
sed 's/@[A-Z_]*@/x/g' native/src/core/settings.h.in >"$work/settings.h"

resource=$(clang -print-resource-dir 2>/dev/null)
gcc_version=$(gcc -dumpversion 2>/dev/null | cut -d. -f1)
multiarch=$(gcc -print-multiarch 2>/dev/null)
# The C and C++ libraries' headers of each target's architecture: Debian's
# own for x86_64, its cross-compilation ones for arm64 (glibc's bits differ).
cross=/usr/aarch64-linux-gnu/include
declare -A arch_includes=(
  [x86_64]="/usr/include/c++/$gcc_version /usr/include/$multiarch/c++/$gcc_version $resource/include /usr/include/$multiarch"
  [arm64]="$cross/c++/$gcc_version $cross/c++/$gcc_version/aarch64-linux-gnu $resource/include $cross"
)
flags=(-std=c++20 -fsyntax-only -Wall -Wextra
       -nostdinc -nostdinc++
       -I "$work/linux-only"
       # Clang defines __nonnull for Apple targets; the C library's headers want their own.
       -U__nonnull
       -D_POSIX_C_SOURCE=200809L -D_DEFAULT_SOURCE -D_DARWIN_C_SOURCE
       -include "$work/libstdcxx-needs.h")

portable_check() { # [--arch ARCH] SRC-ROOT [FILE...]: prints what is wrong, fails when anything is
  local arch=x86_64
  if [ "$1" = --arch ]; then arch=$2; shift 2; fi
  local src=$1 bad=0 f out files dir
  shift
  if (($#)); then files=("$@"); else mapfile -t files < <(portable_sources "$src"); fi
  local includes=(-I "$src/core" -I "$src/app" -I "$work")
  local target=(-target "$arch-apple-macos11")
  for dir in ${arch_includes[$arch]} /usr/include; do target+=(-isystem "$dir"); done
  for f in "${files[@]}"; do
    [[ $f == *.cpp ]] || continue
    if ! out=$(clang++ "${target[@]}" "${flags[@]}" "${includes[@]}" "$f" 2>&1); then
      grep -E 'error' <<<"$out" | head -n 5
      bad=1
    fi
  done
  (($#)) || files+=("$src"/core/*.h "$src"/core/sys/sys.h "$src"/core/sys/posix.h "$src"/app/*.h)
  if out=$(grep -nE '__linux__|/proc/' "${files[@]}"); then
    echo "$out" | sed 's/^/Linux-only mention: /'
    bad=1
  fi
  return $bad
}

[ -d "$cross/c++/$gcc_version" ] ||
  ko "arm64 headers present" "missing $cross/c++/$gcc_version (libc6-dev-arm64-cross, libstdc++-$gcc_version-dev-arm64-cross: scripts/setup)"
for arch in x86_64 arm64; do
  check "core/ and app/ compile for $arch macOS 11 against POSIX and BSD headers only" portable_check --arch $arch native/src
done

# ---- The check can fail ------------------------------------------------------
seed() { # NAME FILE(relative to the copy) TEXT-TO-ADD EXPECTED-IN-OUTPUT
  local copy=$work/seed-$1
  mkdir -p "$copy"
  cp -r native/src/core native/src/app "$copy/"
  printf '%s\n' "$3" >>"$copy/$2"
  local out
  if out=$(portable_check "$copy" "$copy/$2" 2>&1); then
    echo "the seed $1 passed the check"; return 1
  fi
  grep -q -- "$4" <<<"$out" || { echo "the seed $1 failed for another reason:"; echo "$out"; return 1; }
}
check "caught: pipe2 in a copy of core/process.cpp" seed pipe2 core/process.cpp \
  'int fq_seed() { int p[2]; return ::pipe2(p, 0); }' "pipe2"
check "caught: GNU strerror_r's form in a copy of core/process.cpp" seed strerror core/process.cpp \
  'const char* fq_seed(char* b) { return ::strerror_r(1, b, 8); }' "strerror_r\|cannot initialize\|incompatible"
check "caught: <sys/sendfile.h> in a copy of app/app.cpp" seed sendfile app/app.cpp \
  '#include <sys/sendfile.h>' "Linux-only"
check "caught: copy_file_range in a copy of core/sys/sys_posix.cpp" seed copy_file_range core/sys/sys_posix.cpp \
  'long fq_seed() { return ::copy_file_range(0, nullptr, 1, nullptr, 1, 0); }' "copy_file_range"
check "caught: a /proc path in a copy of core/context.cpp" seed proc core/context.cpp \
  'const char* fq_seed = "/proc/self/exe";' "Linux-only mention"
check "caught: __linux__ in a copy of core/files.cpp" seed linux core/files.cpp \
  '#ifdef __linux__
#endif' "Linux-only mention"
summary
