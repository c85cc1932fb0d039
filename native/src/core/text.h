// Small text helpers shared by the commands: UTF-8 checks and lossy
// decoding, white-space trimming, line splitting and path components.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace fq {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each invalid sequence by U+FFFD
// (one replacement per maximal invalid subpart, as the Unicode standard advises).
std::string utf8_lossy(std::string_view bytes);

// True for the Unicode White_Space characters.
bool is_unicode_space(char32_t c);

// Removes leading and trailing Unicode white space from valid UTF-8 text
// (bytes that are not valid UTF-8 are never removed).
std::string_view trim_view(std::string_view text);
std::string trim(std::string_view text);
bool is_blank(std::string_view text);

// Splits at line feeds; one carriage return before a line feed is dropped;
// a final line without a line end counts, an empty tail after the last
// line feed does not.
std::vector<std::string_view> split_lines(std::string_view text);

// Path components: "/" first for an absolute path, then each name between
// slashes. Repeated slashes, a trailing slash and "." entries are not
// components; ".." is one.
std::vector<std::string_view> path_components(std::string_view path);

// True when `path` lies inside `base` component by component (the base
// itself included): /home/a/x lies inside /home/a, /home/ab does not.
bool path_starts_with(std::string_view path, std::string_view base);
bool path_equals(std::string_view a, std::string_view b);

// The dotted numbers of a version text, after white space and any
// lower-case "v": the text is split at each "." and every piece gives the
// number of its leading digits (0 when it has none, or too many for 64
// bits). "v20.19.3" gives 20, 19, 3; "2.1.41 (Claude Code)" gives 2, 1, 41;
// "20x.20abc.1" gives 20, 20, 1. Empty when the text starts with no digit.
std::vector<std::uint64_t> version_numbers(std::string_view version);

// Numeric comparison, component by component, missing components counting
// as 0: "12.7.6" < "13.0" = "13" < "13.0.1" < "15.2". False for a text with
// no version number at all.
bool version_at_least(std::string_view version, std::initializer_list<std::uint64_t> least);

}  // namespace fq
