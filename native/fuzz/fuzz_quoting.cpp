// The two quoting helpers as round trips, on any bytes.
//
// Shell: shell_quote(x) read back by a small POSIX shell-word reader must be
// exactly one word, equal to x, with nothing left for the shell to expand.
// The whole launcher line, "cd " + quote(folder) + " && " + quote(program),
// must read back as the four words cd, folder, &&, program.
// Fish reads \\ and \' as escapes inside single quotes, so no backslash may
// stand inside them (a quote inside would end them for every shell).
// AppleScript: applescript_string(x) is a double-quoted literal whose body,
// with \\ and \" read back, is x; the Terminal script carries it whole. The
// launcher line wrapped as an AppleScript string and unwrapped again must
// still read back as the same four words.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "quoting.h"

namespace {

// Splits a command line into words the way a POSIX shell does before any
// expansion. Quote removal is applied; "&&" is kept as an operator word.
// Nothing (nullopt) when the line is incomplete (open quote), or when it holds
// an unquoted character that the shell would expand or treat as an operator
// (other than "&&").
std::optional<std::vector<std::string>> shell_words(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  size_t i = 0;
  auto finish = [&] {
    if (in_word) words.push_back(word);
    word.clear();
    in_word = false;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      finish();
      ++i;
    } else if (c == '\'') {
      const size_t end = s.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(s.substr(i + 1, end - i - 1));
      in_word = true;
      i = end + 1;
    } else if (c == '"') {
      ++i;
      in_word = true;
      for (;;) {
        if (i >= s.size()) return std::nullopt;
        const char d = s[i];
        if (d == '"') { ++i; break; }
        if (d == '$' || d == '`') return std::nullopt;  // would expand
        if (d == '\\' && i + 1 < s.size() &&
            (s[i + 1] == '$' || s[i + 1] == '`' || s[i + 1] == '"' || s[i + 1] == '\\' ||
             s[i + 1] == '\n')) {
          if (s[i + 1] != '\n') word += s[i + 1];
          i += 2;
          continue;
        }
        word += d;
        ++i;
      }
    } else if (c == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      if (s[i + 1] != '\n') {
        word += s[i + 1];
        in_word = true;
      }
      i += 2;
    } else if (c == '&' && i + 1 < s.size() && s[i + 1] == '&') {
      finish();
      words.push_back("&&");
      i += 2;
    } else if (std::string_view("|&;<>()$`*?[#~!{}").find(c) != std::string_view::npos) {
      // Operators, expansions, patterns, comments, tilde: refuse anything a
      // quoted value must never leave unquoted.
      return std::nullopt;
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  finish();
  return words;
}

std::optional<std::string> applescript_body(std::string_view lit) {
  if (lit.size() < 2 || lit.front() != '"' || lit.back() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < lit.size(); ++i) {
    const char c = lit[i];
    if (c == '"') return std::nullopt;  // would end the literal early
    if (c == '\\') {
      if (i + 2 >= lit.size()) return std::nullopt;  // escapes the closing quote
      const char n = lit[i + 1];
      if (n != '\\' && n != '"') return std::nullopt;  // an escape AppleScript reads otherwise
      out += n;
      ++i;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string x(reinterpret_cast<const char*>(data), size);

  const std::string q = fq::shell_quote(x);
  const auto words = shell_words(q);
  FQ_CHECK(words.has_value(), q);
  FQ_CHECK(words->size() == 1 && (*words)[0] == x, q);
  bool quoted = false;
  for (size_t i = 0; i < q.size(); ++i) {
    if (q[i] == '\'') {
      quoted = !quoted;
    } else if (q[i] == '\\') {
      FQ_CHECK(!quoted, q);
      ++i;  // outside the quotes, the escaped character
    }
  }

  const std::string lit = fq::applescript_string(x);
  const auto body = applescript_body(lit);
  FQ_CHECK(body.has_value(), lit);
  FQ_CHECK(*body == x, lit);

  // The launcher line: the input split in two at its first NUL (or halfway)
  // gives the folder and the program.
  size_t cut = x.find('\0');
  if (cut == std::string::npos) cut = x.size() / 2;
  const std::string folder = x.substr(0, cut);
  const std::string program = x.substr(std::min(cut + 1, x.size()));
  const std::string line = "cd " + fq::shell_quote(folder) + " && " + fq::shell_quote(program);
  const std::vector<std::string> expect = {"cd", folder, "&&", program};
  const auto line_words = shell_words(line);
  FQ_CHECK(line_words && *line_words == expect, line);

  // The script sets the line once, first, and names it everywhere else.
  const std::string script = fq::terminal_script(line);
  const std::string head = "set fenduroCommand to " + fq::applescript_string(line) + "\n";
  FQ_CHECK(script.compare(0, head.size(), head) == 0, script);
  const std::string empty_head = "set fenduroCommand to \"\"\n";
  FQ_CHECK(script.substr(head.size()) == fq::terminal_script("").substr(empty_head.size()), script);
  const auto unwrapped = applescript_body(fq::applescript_string(line));
  FQ_CHECK(unwrapped && *unwrapped == line, line);
  return 0;
}
