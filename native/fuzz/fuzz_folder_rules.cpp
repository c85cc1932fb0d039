// The folder rules on any bytes. Input: one flag byte (bit 0: dry-run mode,
// bit 1: use the built-in home), then the folder argument, then a NUL and the
// home directory.
//
// Invariants: a refusal is one of the rules' messages; an accepted path is
// the argument trimmed and nothing else, absolute, has no ".." component, at
// least three components, holds no control character (C0, DEL, C1), is not
// the home directory, lies under no system
// folder, not under HOME/Library or HOME/.claude, and in dry-run mode lies
// under the home directory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "folder.h"
#include "fuzz_support.h"
#include "text.h"

namespace {

bool known_refusal(const std::string& m) {
  static const char* const fixed[] = {
      "La cartella deve essere un percorso completo.",
      "Percorso non valido.",
      "Scegli una cartella dentro la tua home, non la home stessa.",
      "Scegli una cartella normale, per esempio dentro Documenti.",
      "A secco accetto solo cartelle sotto HOME.",
      "Non posso installare in /System.", "Non posso installare in /Library.",
      "Non posso installare in /usr.",    "Non posso installare in /bin.",
      "Non posso installare in /sbin.",   "Non posso installare in /etc.",
      "Non posso installare in /private.", "Non posso installare in /Applications.",
      "Il percorso contiene caratteri di controllo: scegli una cartella con un nome normale.",
  };
  for (const char* f : fixed) {
    if (m == f) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const bool dry = data[0] & 1;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::string cartella = rest.substr(0, nul);
  std::string home = nul == std::string::npos ? "" : rest.substr(nul + 1);
  if (data[0] & 2) home = "/Users/anna";

  const fq::Result<std::string> r = fq::folder_rules(cartella, home, dry);
  if (!r.ok()) {
    FQ_CHECK(known_refusal(r.error()), r.error());
    return 0;
  }
  const std::string& path = r.value();
  FQ_CHECK(path == fq::trim(cartella), path);
  FQ_CHECK(!path.empty() && path[0] == '/', path);
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    FQ_CHECK(c >= 0x20 && c != 0x7F, path);
    if (c == 0xC2 && i + 1 < path.size()) {
      const auto next = static_cast<unsigned char>(path[i + 1]);
      FQ_CHECK(next < 0x80 || next > 0x9F, path);
    }
  }
  const auto parts = fq::path_components(path);
  for (auto p : parts) FQ_CHECK(p != "..", path);
  FQ_CHECK(parts.size() >= 3, path);
  FQ_CHECK(!fq::path_equals(path, home), path);
  for (const char* sys : {"/System", "/Library", "/usr", "/bin", "/sbin", "/etc", "/private",
                          "/Applications"}) {
    FQ_CHECK(!fq::path_starts_with(path, sys), path);
  }
  FQ_CHECK(!fq::path_starts_with(path, home + "/Library"), path);
  FQ_CHECK(!fq::path_starts_with(path, home + "/.claude"), path);
  if (dry) FQ_CHECK(fq::path_starts_with(path, home), path);
  return 0;
}
