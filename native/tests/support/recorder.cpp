// fq-record: the interpreter of the fake programs that write_recorder()
// writes (support/fakes.h). Started by the kernel for such a script, as
//
//   fq-record SCRIPT ARG...
//
// with the environment and working directory the program under test gave
// the fake, it records them exactly, then runs the script with /bin/sh.
// A shell cannot do the recording itself: it adds variables of its own
// (PWD, SHLVL, ...) to what it passes on, and reading its own initial
// environment back takes /proc. The script's second line names where the
// records go:  "# log: BASE"  ->  BASE.args, BASE.env (NUL-separated, in
// the order given) and BASE.pwd.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "fq-record: %s\n", what.c_str());
  std::exit(126);
}

void save(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) die("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: fq-record SCRIPT [ARG...]");
  std::ifstream script(argv[1], std::ios::binary);
  std::string line;
  std::getline(script, line);  // the interpreter line
  std::getline(script, line);
  const std::string prefix = "# log: ";
  if (line.compare(0, prefix.size(), prefix) != 0) die(std::string(argv[1]) + ": no '# log:' line");
  const std::string base = line.substr(prefix.size());

  // Copied before anything else runs: nothing here may change them first.
  std::string args, env;
  for (int i = 2; i < argc; ++i) (args += argv[i]) += '\0';
  for (char** e = environ; *e != nullptr; ++e) (env += *e) += '\0';
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) die("getcwd");

  save(base + ".args", args);
  save(base + ".env", env);
  save(base + ".pwd", std::string(cwd) + "\n");

  std::vector<char*> sh{const_cast<char*>("sh")};
  for (int i = 1; i < argc; ++i) sh.push_back(argv[i]);
  sh.push_back(nullptr);
  ::execv("/bin/sh", sh.data());
  die("cannot run /bin/sh");
}
