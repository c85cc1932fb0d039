#include "journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"
#include "process.h"
#include "switches.h"
#include "sys/sys.h"

namespace fq {

namespace {

// Control characters written visibly, so that one entry is one line however
// its text was made (a link or a path holding a line break cannot start a
// forged entry): \n, \r and \t by name, the other C0 controls and DEL as
// \xNN, the C1 controls and the Unicode line and paragraph separators (line
// breaks to some readers) as \uNNNN. Everything else, backslashes included,
// is written as it is, so ordinary text reads as before.
void append_visible(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      line += "\\x";
      line += kHex[c >> 4];
      line += kHex[c & 15];
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      const auto d = static_cast<unsigned char>(text[++i]);
      line += "\\u00";
      line += kHex[d >> 4];
      line += kHex[d & 15];
    } else if (c == 0xE2 && text.substr(i, 3) == "\xE2\x80\xA8") {
      line += "\\u2028";
      i += 2;
    } else if (c == 0xE2 && text.substr(i, 3) == "\xE2\x80\xA9") {
      line += "\\u2029";
      i += 2;
    } else {
      line += static_cast<char>(c);
    }
  }
}

}  // namespace

std::string local_timestamp(const Context& ctx) {
  auto answer = tool_query(ctx, ctx.programs.date, {"+%Y-%m-%dT%H:%M:%S%z"});
  return answer ? std::move(*answer) : std::string();
}

namespace {

void append_entry(const Context& ctx, std::string_view label, std::string_view description) {
  std::string line;
  append_visible(line, local_timestamp(ctx));
  line += label;
  append_visible(line, description);
  line += '\n';

  const auto home = home_dir(ctx);
  if (!home.ok()) return;  // no usable home: the entry is lost, like any failed write
  const std::string path = join_path(home.value(), "installer-stub.log");
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;  // the entry is lost; a dry run carries on regardless

  (void)sys::write_all(fd, line.data(), line.size());  // a short write loses the entry alone
  ::close(fd);
}

}  // namespace

void journal_write(const Context& ctx, std::string_view description) {
  append_entry(ctx, " AVREBBE ESEGUITO: ", description);
}

void journal_note(const Context& ctx, std::string_view description) {
  append_entry(ctx, " SCRITTO: ", description);
}

}  // namespace fq
