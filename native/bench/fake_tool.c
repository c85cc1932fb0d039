/* An instantly answering stand-in for node and claude, for the benchmarks.
 *
 * Installed under the names "node" and "claude" (links to this program):
 *   NAME --version   prints a version that passes the installer's checks
 *                    (a claude that has `auth status`), or the first line of
 *                    the file PATH.version beside the started path when
 *                    there is one (a too-old node)
 *   claude auth status  exits 0 (signed in)
 *   sw_vers -productVersion  prints "15.1"
 *   node -p ...      prints "x64"
 *   node CLIENT ...  (a kit client run) writes FQ_BENCH_FLOOD bytes to
 *                    standard output and as many to standard error, in
 *                    alternating 64 KiB pieces, then exits 0.
 *   curl ... -o FILE ...  (the install's download) saves a short shell script
 *                    to FILE.
 *   bash SCRIPT      (the install script) writes as many short lines as the
 *                    file PATH.lines beside the started path says, each with
 *                    its own write, as a shell script's echo would. The
 *                    install's environment holds only three variables, so
 *                    the count cannot come through it.
 * When FQ_BENCH_STAMP names a file, every start first appends one line to it:
 * CLOCK_MONOTONIC in nanoseconds, so a driver can tell when the first probe
 * of a command ran. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void stamp(void) {
  const char* path = getenv("FQ_BENCH_STAMP");
  if (path == NULL || *path == '\0') return;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char line[32];
  int n = snprintf(line, sizeof line, "%lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line, (size_t)n) != n) { /* nothing to do: the driver sees no line */ }
  close(fd);
}

static int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

int main(int argc, char** argv) {
  stamp();
  const char* name = strrchr(argv[0], '/');
  name = name ? name + 1 : argv[0];
  const int is_node = strcmp(name, "node") == 0;
  if (argc > 1 && strcmp(argv[1], "--version") == 0) {
    char side[4096], line[128];
    if ((size_t)snprintf(side, sizeof side, "%s.version", argv[0]) < sizeof side) {
      FILE* f = fopen(side, "re");
      if (f != NULL) {
        const int got = fgets(line, sizeof line, f) != NULL;
        fclose(f);
        if (got) {
          fputs(line, stdout);
          return 0;
        }
      }
    }
    fputs(is_node ? "v22.12.0\n" : "2.1.50 (Claude Code)\n", stdout);
    return 0;
  }
  if (argc > 2 && strcmp(name, "claude") == 0 && strcmp(argv[1], "auth") == 0) return strcmp(argv[2], "status") == 0 ? 0 : 2;
  if (argc > 1 && strcmp(name, "sw_vers") == 0 && strcmp(argv[1], "-productVersion") == 0) {
    fputs("15.1\n", stdout);
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "-p") == 0) {
    fputs("x64\n", stdout);
    return 0;
  }
  if (strcmp(name, "curl") == 0) {
    for (int i = 1; i + 1 < argc; ++i) {
      if (strcmp(argv[i], "-o") != 0) continue;
      FILE* f = fopen(argv[i + 1], "we");
      if (f == NULL) return 23;
      fputs("#!/bin/sh\necho installa\n", f);
      return fclose(f) == 0 ? 0 : 23;
    }
    return 2;
  }
  if (strcmp(name, "bash") == 0) {
    char side[4096], count[64] = "0";
    if ((size_t)snprintf(side, sizeof side, "%s.lines", argv[0]) < sizeof side) {
      FILE* f = fopen(side, "re");
      if (f != NULL) {
        if (fgets(count, sizeof count, f) == NULL) count[0] = '\0';
        fclose(f);
      }
    }
    const unsigned long lines = strtoul(count, NULL, 10);
    char line[64];
    for (unsigned long i = 0; i < lines; ++i) {
      const int n = snprintf(line, sizeof line, "Installazione: passo %lu di %lu\n", i + 1, lines);
      if (write_all(1, line, (size_t)n) != 0) return 1;
    }
    return 0;
  }
  const char* flood = getenv("FQ_BENCH_FLOOD");
  unsigned long long left_out = flood ? strtoull(flood, NULL, 10) : 0, left_err = left_out;
  static char piece[64 * 1024];
  for (size_t i = 0; i < sizeof piece; ++i) piece[i] = (i % 80 == 79) ? '\n' : (char)('a' + i % 26);
  while (left_out > 0 || left_err > 0) {
    if (left_out > 0) {
      size_t n = left_out < sizeof piece ? (size_t)left_out : sizeof piece;
      if (write_all(1, piece, n) != 0) return 1;
      left_out -= n;
    }
    if (left_err > 0) {
      size_t n = left_err < sizeof piece ? (size_t)left_err : sizeof piece;
      if (write_all(2, piece, n) != 0) return 1;
      left_err -= n;
    }
  }
  return 0;
}
