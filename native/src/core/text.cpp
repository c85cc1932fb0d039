#include "text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace fq {
namespace {

// Length of the valid UTF-8 sequence at the start of s, or 0 when invalid.
// On 0, *bad receives the length of the maximal invalid subpart (at least 1).
size_t utf8_sequence(std::string_view s, char32_t* out, size_t* bad) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  }
  size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) {
      *bad = i;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      *bad = i;
      return 0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  *out = cp;
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Skip ASCII eight bytes at a time: output is mostly ASCII.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t bad = 0;
    const size_t n = utf8_sequence(bytes.substr(i), &cp, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    // Copy the longest ASCII run at once.
    size_t j = i;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    out.append(bytes.data() + i, j - i);
    i = j;
    if (i >= bytes.size()) break;
    char32_t cp = 0;
    size_t bad = 0;
    const size_t n = utf8_sequence(bytes.substr(i), &cp, &bad);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      i += bad;
    } else {
      out.append(bytes.data() + i, n);
      i += n;
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_view(std::string_view text) {
  // Leading.
  size_t start = 0;
  while (start < text.size()) {
    char32_t cp = 0;
    size_t bad = 0;
    const size_t n = utf8_sequence(text.substr(start), &cp, &bad);
    if (n == 0 || !is_unicode_space(cp)) break;
    start += n;
  }
  // Trailing: step back over one code point at a time.
  size_t end = text.size();
  while (end > start) {
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    char32_t cp = 0;
    size_t bad = 0;
    const size_t n = utf8_sequence(text.substr(k, end - k), &cp, &bad);
    if (n != end - k || !is_unicode_space(cp)) break;
    end = k;
  }
  return text.substr(start, end - start);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

bool is_blank(std::string_view text) { return trim_view(text).empty(); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path[0] == '/') out.emplace_back("/");
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    std::string_view name = path.substr(i, j - i);
    if (!name.empty() && name != ".") out.push_back(name);
    i = j;
  }
  return out;
}

bool path_starts_with(std::string_view path, std::string_view base) {
  const auto p = path_components(path);
  const auto b = path_components(base);
  return b.size() <= p.size() && std::equal(b.begin(), b.end(), p.begin());
}

bool path_equals(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

std::vector<std::uint64_t> version_numbers(std::string_view version) {
  std::string_view v = trim_view(version);
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  std::vector<std::uint64_t> out;
  if (v.empty() || v.front() < '0' || v.front() > '9') return out;
  for (;;) {
    const size_t dot = v.find('.');
    std::uint64_t n = 0;
    for (const char c : v.substr(0, dot)) {
      if (c < '0' || c > '9') break;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (n > (UINT64_MAX - digit) / 10) {  // overflow: the component counts as 0
        n = 0;
        break;
      }
      n = n * 10 + digit;
    }
    out.push_back(n);
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return out;
}

bool version_at_least(std::string_view version, std::initializer_list<std::uint64_t> least) {
  const std::vector<std::uint64_t> have = version_numbers(version);
  if (have.empty()) return false;
  size_t i = 0;
  for (const std::uint64_t want : least) {
    const std::uint64_t got = i < have.size() ? have[i] : 0;
    if (got != want) return got > want;
    ++i;
  }
  return true;
}

}  // namespace fq
