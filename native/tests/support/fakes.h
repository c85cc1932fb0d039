// Fake programs that record how they were started (arguments, initial
// environment, working directory), and readers for what they recorded.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace fqtest {

// Writes `dir/name`, a fake program that records into `log_dir`:
// name.args (NUL-separated), name.env (its initial environment, exactly,
// NUL-separated) and name.pwd, then runs `body` with /bin/sh. The recording
// is done by the fq-record helper built beside the tests (its interpreter).
inline std::string write_recorder(const std::string& dir, const std::string& name,
                                  const std::string& log_dir, const std::string& body = "") {
  const std::string path = dir + "/" + name;
  write_file(path, "#!" + built("tools/fq-record") + "\n# log: " + log_dir + "/" + name + "\n" + body + "\n",
             0755);
  return path;
}

inline std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    out.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

inline std::vector<std::string> recorded_args(const std::string& log_dir, const std::string& name) {
  return split_nul(read_file(log_dir + "/" + name + ".args"));
}

// The recorded environment, sorted.
inline std::vector<std::string> recorded_env(const std::string& log_dir, const std::string& name) {
  auto v = split_nul(read_file(log_dir + "/" + name + ".env"));
  std::sort(v.begin(), v.end());
  return v;
}

// A `date` that answers like /bin/date with a fixed instant.
constexpr const char* kFixedTimestamp = "2025-03-04T05:06:07+0100";
inline void write_fake_date(const std::string& dir) {
  write_script(dir, "date", std::string("echo ") + kFixedTimestamp);
}

// Reads one AppleScript string literal starting at `pos` (the opening
// quote): \\ and \" are the only escapes this code writes. Sets `end` to the
// index after the closing quote; false when the literal is malformed.
inline bool parse_applescript_literal(const std::string& s, size_t pos, std::string& value, size_t& end) {
  if (pos >= s.size() || s[pos] != '"') return false;
  value.clear();
  for (size_t i = pos + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      if (i + 1 >= s.size()) return false;
      char n = s[++i];
      if (n != '\\' && n != '"') return false;
      value += n;
    } else if (c == '"') {
      end = i + 1;
      return true;
    } else {
      value += c;
    }
  }
  return false;
}

// The shell command of a Terminal script (the literal its first line sets),
// or "" when the script does not start that way.
inline std::string terminal_command(const std::string& script) {
  const std::string head = "set fenduroCommand to ";
  if (script.compare(0, head.size(), head) != 0) return "";
  std::string value;
  size_t end = 0;
  if (!parse_applescript_literal(script, head.size(), value, end)) return "";
  if (script.compare(end, 1, "\n") != 0) return "";
  return value;
}

}  // namespace fqtest
