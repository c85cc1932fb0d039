// fenduro-call: sends one command through the installer's application layer
// and command table and prints one line of JSON, {"ok":RESULT} or
// {"err":"MESSAGE"}; exit 0 or 1. Each progress line the command reports is
// printed on standard error as "progresso: LINE".
//
//   fenduro-call [--programs DIR] [--resources DIR] [--exe-dir DIR]
//                [--pick PATH] NAME [JSON-ARGS]
//
// It is a host like the window: the message goes through the same
// Application, the command runs on its worker, and this main thread plays
// the UI thread, running what the application posts until the answer comes.
// SIGTERM and SIGINT are a close, as in the window: the command's programs
// end within the stop limits and its answer is printed.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app.h"
#include "context.h"
#include "sys/sys.h"

namespace {

int usage() {
  std::cerr << "uso: fenduro-call [--programs DIR] [--resources DIR] [--exe-dir DIR] "
               "[--pick PATH] NOME [ARGOMENTI-JSON]\n";
  return 2;
}

class ConsoleHost final : public fq::app::HostPrimitives {
 public:
  explicit ConsoleHost(std::optional<std::string> pick) : pick_(std::move(pick)) {}

  void post(std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

  // The picker answers what --pick said (nothing: the user cancels).
  void show_folder_dialog(const std::string&, std::function<void(std::optional<std::string>)> done) override {
    done(pick_);
  }

  void close_window() override {}

  void send_event(const std::string& json) override {
    const auto event = nlohmann::json::parse(json, nullptr, false);
    if (!event.is_object() || !event.contains("righe") || !event["righe"].is_array()) return;
    std::string text;
    for (const auto& line : event["righe"]) {
      if (!line.is_string()) continue;
      text += "progresso: ";
      text += line.get<std::string>();
      text += '\n';
    }
    (void)fq::sys::write_all(2, text.data(), text.size());
  }

  // Runs posted tasks, in order, until `done` says the wait is over.
  void run_until(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::optional<std::string> pick_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

// SIGTERM and SIGINT, handed from their handler to a thread through a pipe.
// A handler rather than an ignored signal: the programs a command starts
// get the default action back at exec, so the stop's SIGTERM still ends them.
int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const int saved = errno;
  const char byte = 's';
  (void)!::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

class SignalWatch {
 public:
  // `on_close` runs on the watching thread, once per signal.
  explicit SignalWatch(std::function<void()> on_close) {
    if (::pipe(signal_pipe) != 0) return;
    for (int fd : signal_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    thread_ = std::thread([on_close = std::move(on_close)] {
      char byte = 0;
      for (;;) {
        const ssize_t n = ::read(signal_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == 'q') return;
        on_close();
      }
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
  }
  ~SignalWatch() {
    if (!thread_.joinable()) return;
    const char quit = 'q';
    (void)!::write(signal_pipe[1], &quit, 1);
    thread_.join();
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  // Without --exe-dir and --resources, the build's own layout: the
  // resources lie beside this program.
  const auto own_dir = fq::sys::executable_dir();
  std::optional<std::string> exe_dir = own_dir, resource_dir = own_dir;
  std::optional<std::string> programs, pick;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view opt = argv[i];
    if (opt.size() < 2 || opt.substr(0, 2) != "--") break;
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (opt == "--programs") {
      programs = value;
    } else if (opt == "--resources") {
      resource_dir = value;
    } else if (opt == "--exe-dir") {
      exe_dir = value;
    } else if (opt == "--pick") {
      pick = value;
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();
  const std::string name = argv[i++];
  // The arguments go into the message as written: the application decodes
  // them as it decodes the page's, nesting bound included. Checking that
  // they are one JSON value builds nothing, however deep they nest.
  std::string args = "{}";
  if (i < argc) {
    args = argv[i++];
    if (!nlohmann::json::accept(args)) {
      std::cerr << "fenduro-call: argomenti JSON non validi\n";
      return 2;
    }
  }
  if (i < argc) return usage();

  fq::Context ctx = fq::make_default_context(exe_dir, resource_dir);
  if (programs) ctx.programs = fq::Programs::under(*programs);

  // The message the page API would post for this call.
  const std::string message =
      "{\"comando\":" + nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
      ",\"argomenti\":" + args + "}";

  ConsoleHost host(pick);
  fq::app::Application application(host, std::move(ctx));
  std::optional<std::string> answer;
  bool idle = false;  // closed by a signal, and nothing runs any more
  SignalWatch signals([&] {
    host.post([&] {
      application.request_close(fq::app::CloseCause::system, [&](bool) {
        application.begin_shutdown([&] { host.post([&] { idle = true; }); });
      });
    });
  });
  application.receive(message, [&answer](const std::string& text) { answer = text; });
  // A call the close dropped before it started is never answered.
  host.run_until([&] { return answer.has_value() || idle; });
  application.shutdown();
  if (!answer) answer = R"({"err":"L'app si sta chiudendo: comando non eseguito."})";

  std::cout << *answer << "\n";
  const auto line = nlohmann::json::parse(*answer, nullptr, false);
  return line.is_object() && line.contains("ok") ? 0 : 1;
}
