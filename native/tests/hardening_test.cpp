// Hostile folder paths through the real shells: the `cd '…'` line built with
// shell_quote, carried in the AppleScript string literal of the Terminal
// script and read back from it, must change the shell to exactly the folder
// created on disk, for names made of every byte but NUL and "/" (quotes,
// backslashes, blanks, line feeds, "$", "`", "!" and bytes above 127 on
// purpose), or of every character where the file system takes only UTF-8.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quoting.h"
#include "support/fakes.h"

namespace fs = std::filesystem;

namespace {

// One character of a name in UTF-8: a code point from 1 to U+10FFFF, never
// "/" nor a surrogate.
void append_utf8(std::string& out, std::mt19937_64& rng) {
  char32_t c;
  do c = std::uniform_int_distribution<char32_t>(1, 0x10FFFF)(rng);
  while (c == U'/' || (c >= 0xD800 && c <= 0xDFFF));
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A random directory name of 1 to 24 characters, with the bytes that break
// naive quoting drawn far more often; never "." or "..". The others are any
// byte from 1 to 255 but "/" where the file system takes any bytes (Linux),
// and any character in UTF-8 where it takes only UTF-8 names (APFS).
std::string random_name(std::mt19937_64& rng, bool any_bytes) {
  static const std::string hostile = "'\"\\ \n\t$`!*?[]{}()<>|&;#~%=";
  std::uniform_int_distribution<int> len(1, 24), coin(0, 2), byte(1, 255);
  std::string name;
  do {
    name.clear();
    const int n = len(rng);
    for (int i = 0; i < n; ++i) {
      if (coin(rng) == 0) {
        name += hostile[std::uniform_int_distribution<size_t>(0, hostile.size() - 1)(rng)];
      } else if (any_bytes) {
        char c;
        do c = static_cast<char>(byte(rng)); while (c == '/');
        name += c;
      } else {
        append_utf8(name, rng);
      }
    }
  } while (name == "." || name == "..");
  return name;
}

// Whether the file system under `root` takes a name that is not UTF-8.
// APFS refuses one (EILSEQ): that is the file system's rule, not a fault of
// the quoting, so there the names are drawn from UTF-8.
bool takes_any_bytes(const std::string& root) {
  const std::string probe = root + "/non-utf8-\xff\xfe";
  if (::mkdir(probe.c_str(), 0700) != 0) return errno != EILSEQ;
  ::rmdir(probe.c_str());
  return true;
}

std::string run_shell(const std::string& shell, const std::string& script_path) {
  const std::string cmd = shell + " " + fq::shell_quote(script_path) + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace

TEST(QuotingProof, RandomFoldersThroughRealShells) {
  const char* env_count = std::getenv("FQ_QUOTING_PATHS");
  const size_t count = env_count && *env_count ? std::strtoul(env_count, nullptr, 10) : 100000;
  const size_t batch = 500;
  // In memory when the machine has /dev/shm: a hundred thousand folders
  // on a disk cost far more than the shells that read them.
  std::string root = "/dev/shm/fq-quoting-XXXXXX";
  if (::access("/dev/shm", W_OK) != 0 || ::mkdtemp(root.data()) == nullptr) {
    const char* base = std::getenv("TMPDIR");
    root = std::string(base && *base ? base : "/tmp") + "/fq-quoting-XXXXXX";
    ASSERT_NE(::mkdtemp(root.data()), nullptr);
  }
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::error_code ec; fs::remove_all(dir, ec); }
  } cleanup{root};
  root = fs::canonical(root).string();
  std::mt19937_64 rng(std::random_device{}());
  const bool any_bytes = takes_any_bytes(root);

  std::vector<std::string> shells = {"/bin/sh"};
  for (const char* extra : {"/bin/bash", "/bin/zsh", "/bin/dash", "/usr/bin/fish"}) {
    if (::access(extra, X_OK) == 0 && fs::canonical(extra) != fs::canonical("/bin/sh")) {
      shells.push_back(extra);
    }
  }

  size_t tried = 0, wrong = 0;
  std::vector<std::string> failures;
  for (size_t done = 0; done < count; done += batch) {
    const size_t n = std::min(batch, count - done);
    std::vector<std::string> paths;
    std::string script;
    for (size_t i = 0; i < n; ++i) {
      std::string path = root + "/" + std::to_string(done + i);
      const int depth = std::uniform_int_distribution<int>(1, 3)(rng);
      for (int d = 0; d < depth; ++d) path += "/" + random_name(rng, any_bytes);
      std::error_code ec;
      fs::create_directories(path, ec);
      ASSERT_FALSE(ec) << ec.message();
      // The line that the Terminal script's `do script` literal carries, read back.
      const std::string line =
          fqtest::terminal_command(fq::terminal_script("cd " + fq::shell_quote(path) + " && pwd -P"));
      ASSERT_FALSE(line.empty()) << path;
      // Each answer ends with a line feed and a NUL, which no name can hold.
      script += line + "\nprintf '\\000'\n";
      paths.push_back(path);
    }
    const std::string script_path = root + "/batch.sh";
    std::ofstream(script_path, std::ios::binary | std::ios::trunc) << script;
    for (const auto& shell : shells) {
      // zsh and fish start ten times slower than sh and bash: they read
      // every tenth batch, a tenth of the folders, which keeps the proof's
      // time about what two shells take.
      const bool slow = shell == "/bin/zsh" || shell == "/usr/bin/fish";
      if (slow && (done / batch) % 10 != 0) continue;
      const std::string out = run_shell(shell, script_path);
      size_t pos = 0;
      for (size_t i = 0; i < n; ++i) {
        const size_t end = out.find(std::string("\0", 1), pos);
        const std::string got = end == std::string::npos ? out.substr(pos) : out.substr(pos, end - pos);
        pos = end == std::string::npos ? out.size() : end + 1;
        ++tried;
        if (got != paths[i] + "\n") {
          ++wrong;
          if (failures.size() < 5) failures.push_back(shell + ": " + paths[i]);
        }
      }
    }
    for (size_t i = 0; i < n; ++i) {
      std::error_code ec;
      fs::remove_all(root + "/" + std::to_string(done + i), ec);
    }
  }
  std::cout << "quoting proof: " << count << " folders (" << (any_bytes ? "any bytes" : "UTF-8")
            << " names), " << tried << " shell runs (" << shells.size() << " shells), " << wrong
            << " wrong\n";
  EXPECT_EQ(wrong, 0u);
  for (const auto& f : failures) ADD_FAILURE() << "wrong folder: " << f;
}
