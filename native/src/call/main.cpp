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
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
  application.receive(message, [&answer](const std::string& text) { answer = text; });
  host.run_until([&answer] { return answer.has_value(); });
  application.shutdown();

  std::cout << *answer << "\n";
  const auto line = nlohmann::json::parse(*answer, nullptr, false);
  return line.is_object() && line.contains("ok") ? 0 : 1;
}
