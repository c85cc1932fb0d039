#include "context.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "files.h"
#include "sys/sys.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace fq {

Programs Programs::under(const std::string& dir) {
  auto in = [&](const std::string& path) { return join_path(dir, path.substr(path.rfind('/') + 1)); };
  Programs p;
  p.sw_vers = in(p.sw_vers);
  p.sysctl = in(p.sysctl);
  p.date = in(p.date);
  p.bash = in(p.bash);
  p.curl = in(p.curl);
  p.osascript = in(p.osascript);
  p.open = in(p.open);
  return p;
}

StopRequest::StopRequest() {
  sys::Fd r, w;
  if (sys::open_pipe(r, w) == 0) {
    read_fd_ = r.release();
    write_fd_ = w.release();
  }
}

StopRequest::~StopRequest() {
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

void StopRequest::request() {
  using Clock = std::chrono::steady_clock;
  Clock::rep expected = 0;
  const Clock::rep now = std::max<Clock::rep>(1, Clock::now().time_since_epoch().count());
  if (!at_.compare_exchange_strong(expected, now)) return;
  if (write_fd_ >= 0) {
    const char byte = 1;
    (void)sys::write_all(write_fd_, &byte, 1);  // never read: the pipe stays readable
  }
}

std::optional<std::chrono::steady_clock::time_point> StopRequest::requested_at() const {
  const auto at = at_.load();
  if (at == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
}

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* entry = *e;
    if (std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=') {
      return std::string(entry + name.size() + 1);
    }
  }
  return std::nullopt;
}

std::vector<std::string> ProcessEnvironment::entries() const {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

namespace {

// One field of this account's entry in the user database.
std::optional<std::string> account_entry(char* passwd::*field) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE &&
         buf.size() < (size_t{1} << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (found == nullptr || found->*field == nullptr) return std::nullopt;
  return std::string(found->*field);
}

}  // namespace

Context make_default_context(std::optional<std::string> exe_dir,
                             std::optional<std::string> resource_dir) {
  static const ProcessEnvironment process_environment;
  Context c;
  c.environment = &process_environment;
  c.exe_dir = [exe_dir] { return exe_dir; };
  c.resource_dir = [resource_dir]() -> Result<std::string> {
    if (resource_dir) return *resource_dir;
    return fail("impossibile trovare la cartella delle risorse dell'app");
  };
  c.pick_folder = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  c.account_home = [] { return account_entry(&passwd::pw_dir); };
  c.account_shell = [] { return account_entry(&passwd::pw_shell); };
  c.clock = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
  };
  return c;
}

}  // namespace fq
