#include "fixture.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "process.h"

namespace fs = std::filesystem;

namespace fqtest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fq-test-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again so read-only fixtures can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& content, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f << content;
  }
  ::chmod(path.c_str(), mode);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string write_script(const std::string& dir, const std::string& name, const std::string& body) {
  const std::string path = dir + "/" + name;
  write_file(path, "#!/bin/sh\n" + body + "\n", 0755);
  return path;
}

fq::Context make_context(const FakeEnvironment& env, const std::string& programs_dir) {
  fq::Context c;
  c.environment = &env;
  if (!programs_dir.empty()) c.programs = fq::Programs::under(programs_dir);
  c.resource_dir = []() -> fq::Result<std::string> { return fq::fail("nessuna cartella delle risorse"); };
  c.exe_dir = []() -> std::optional<std::string> { return std::nullopt; };
  c.pick_folder = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  c.clock = [] { return timespec{1700000000, 123456789}; };
  return c;
}

bool process_ended(const std::string& file) {
  const std::string text = read_file(file);
  if (text.empty()) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(text));
  for (int i = 0; i < 100; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    fq::RunSpec ps;
    ps.program = "/bin/ps";
    ps.args = {"-o", "stat=", "-p", std::to_string(pid)};
    auto stat = fq::run_program(ps);
    if (stat.ok() && stat->out.rfind('Z', 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string built(const std::string& name) { return std::string(FQ_BUILD_DIR) + "/" + name; }

CallOutcome call(const std::vector<std::string>& options, const std::string& name,
                 const std::string& args_json, const std::vector<std::string>& env) {
  fq::RunSpec spec;
  spec.program = built("fenduro-call");
  spec.args = options;
  spec.args.push_back(name);
  if (!args_json.empty()) spec.args.push_back(args_json);
  spec.env = env;
  auto run = fq::run_program(spec);
  if (!run.ok()) throw std::runtime_error("cannot start fenduro-call: " + run.error());
  CallOutcome r;
  r.exit_code = run->status.signaled ? -1 : run->status.code;
  r.out = std::move(run->out);
  r.err = std::move(run->err);
  r.json = nlohmann::json::parse(r.out, nullptr, false);
  if (r.json.is_discarded()) r.json = nullptr;
  return r;
}

Watchdog::Watchdog(std::chrono::seconds bound, std::string what)
    : thread_([this, bound, what = std::move(what)] {
        std::unique_lock<std::mutex> lock(mu_);
        if (cv_.wait_for(lock, bound, [this] { return done_; })) return;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf(stderr, "watchdog: %s.%s: %s (still running after %lld s)\n",
                     test ? test->test_suite_name() : "?", test ? test->name() : "?", what.c_str(),
                     static_cast<long long>(bound.count()));
        std::fflush(stderr);
        std::_Exit(3);
      }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

}  // namespace fqtest
