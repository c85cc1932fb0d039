// The application layer against a fake host whose UI thread is the test's
// own: the page-message protocol, answers in arrival order, the progress
// channel's batching, the folder-picker hand-off, close after the answer,
// and the shutdown with a dialog open and calls queued, waiting or not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.h"
#include "support/fixture.h"
#include "support/ui_tasks.h"

namespace {

using fq::app::Application;
using nlohmann::json;

class FakeHost final : public fq::app::HostPrimitives {
 public:
  const std::thread::id ui = std::this_thread::get_id();
  std::vector<std::string> log;  // what reached the UI thread, in order
  std::vector<json> events;
  std::vector<std::string> dialog_titles;
  std::vector<std::function<void(std::optional<std::string>)>> dialogs;
  std::atomic<int> off_ui_calls{0};

  void post(std::function<void()> task) override { tasks_.post(std::move(task)); }
  void show_folder_dialog(const std::string& title,
                          std::function<void(std::optional<std::string>)> done) override {
    on_ui();
    log.push_back("dialog");
    dialog_titles.push_back(title);
    dialogs.push_back(std::move(done));
  }
  void close_window() override {
    on_ui();
    log.push_back("close");
  }
  void send_event(const std::string& text) override {
    on_ui();
    log.push_back("event");
    events.push_back(json::parse(text));
  }

  // A Reply that logs the answer, checking it arrives on the UI thread.
  fq::app::Reply reply() {
    return [this](const std::string& answer) {
      on_ui();
      log.push_back(answer);
    };
  }

  // Runs posted tasks on this (the UI) thread until `done` holds or 10 s pass.
  bool run_until(const std::function<bool()>& done) { return tasks_.run_until(done); }
  size_t answers() const {
    size_t n = 0;
    for (const auto& l : log) n += l.rfind("{\"", 0) == 0;
    return n;
  }

 private:
  void on_ui() {
    if (std::this_thread::get_id() != ui) ++off_ui_calls;
  }
  fqtest::UiTasks tasks_;
};

std::string call(const std::string& name, const json& args = json::object()) {
  return json{{"comando", name}, {"argomenti", args}}.dump();
}

struct AppTest : ::testing::Test {
  fqtest::FakeEnvironment env;
  FakeHost host;
};

TEST_F(AppTest, RefusesMalformedMessagesAtOnce) {
  Application app(host, fqtest::make_context(env));
  const struct {
    const char* message;
    const char* answer;
  } cases[] = {
      {"non json", R"({"err":"Messaggio non valido per il ponte dei comandi."})"},
      {"[1,2]", R"({"err":"Messaggio non valido per il ponte dei comandi."})"},
      {R"({"comando":5})", R"({"err":"Messaggio non valido per il ponte dei comandi."})"},
      {R"({"argomenti":{}})", R"({"err":"Messaggio non valido per il ponte dei comandi."})"},
      {R"({"finestra":"apri"})", R"({"err":"Operazione della finestra sconosciuta."})"},
  };
  for (const auto& c : cases) {
    host.log.clear();
    app.receive(c.message, host.reply());
    EXPECT_EQ(host.log, std::vector<std::string>{c.answer}) << c.message;
  }
}

// Nesting is bounded where the message is decoded, before anything walks
// it: the bound's own depth reaches the command, one more level (or a
// hundred thousand) gets the bridge's rejection. Brackets inside a text are
// not nesting.
TEST_F(AppTest, NestingIsBoundedAtDecoding) {
  std::vector<std::string> dispatched;
  Application app(host, fqtest::make_context(env),
                  [&](const fq::Context&, std::string_view name, const json&) -> fq::Answer {
                    dispatched.emplace_back(name);
                    return nlohmann::ordered_json("eseguito");
                  });
  // The message and its arguments are two levels; `levels` lists go inside.
  auto nested = [](const std::string& name, size_t levels) {
    return R"({"comando":")" + name + R"(","argomenti":{"argomenti":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}}";
  };
  const std::string refused = R"({"err":"Messaggio non valido per il ponte dei comandi."})";
  const struct {
    std::string message;
    std::string answer;
  } cases[] = {
      {nested("al_limite", fq::kDeepestNesting - 2), R"({"ok":"eseguito"})"},
      {nested("oltre", fq::kDeepestNesting - 1), refused},
      {nested("profondo", 100000), refused},
      {R"({"comando":"testo","argomenti":{"url":")" + std::string(100000, '[') + R"(\"{"}})",
       R"({"ok":"eseguito"})"},
  };
  for (const auto& c : cases) {
    host.log.clear();
    app.receive(c.message, host.reply());
    ASSERT_TRUE(host.run_until([&] { return host.answers() == 1; }));
    EXPECT_EQ(host.log, std::vector<std::string>{c.answer}) << c.message.substr(0, 80);
  }
  EXPECT_EQ(dispatched, (std::vector<std::string>{"al_limite", "testo"}));
}

TEST_F(AppTest, AnswersInArrivalOrderOnTheUiThreadOneCommandAtATime) {
  std::atomic<int> running{0}, overlaps{0}, on_ui{0};
  const auto ui = std::this_thread::get_id();
  Application app(host, fqtest::make_context(env),
                  [&](const fq::Context&, std::string_view name, const json& args) -> fq::Answer {
                    if (running.fetch_add(1) != 0) ++overlaps;
                    if (std::this_thread::get_id() == ui) ++on_ui;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    running.fetch_sub(1);
                    if (name == "rotto") throw std::runtime_error("guasto");
                    if (name == "rifiuta") return fq::fail("no: " + args.value("n", std::string()));
                    return nlohmann::ordered_json{{"n", args.at("n")}, {"bytes", "a\xFF" "b"}};
                  });
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) {
    const std::string name = i % 10 == 3 ? "rotto" : i % 10 == 5 ? "rifiuta" : "eco";
    app.receive(call(name, {{"n", std::to_string(i)}}), host.reply());
    if (name == "rotto") {
      expected.push_back(R"({"err":"Errore interno: guasto"})");
    } else if (name == "rifiuta") {
      expected.push_back(R"({"err":"no: )" + std::to_string(i) + "\"}");
    } else {
      // Invalid UTF-8 in a result is replaced, never a failure.
      expected.push_back(R"({"ok":{"n":")" + std::to_string(i) + R"(","bytes":"a)" "\xEF\xBF\xBD" R"(b"}})");
    }
  }
  ASSERT_TRUE(host.run_until([&] { return host.answers() == 30; }));
  EXPECT_EQ(host.log, expected);
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(on_ui, 0);
  EXPECT_EQ(host.off_ui_calls, 0);
}

// Two commands that report many lines: the page gets them in order, each
// command's lines before its answer, and the lines written while the UI
// thread was busy elsewhere in one event, not one event per line.
TEST_F(AppTest, ProgressLinesReachThePageInOrderBatchedAndBeforeTheAnswer) {
  constexpr int kLines = 900;  // both commands' lines within what may wait for the UI thread
  std::promise<void> written;
  Application app(host, fqtest::make_context(env),
                  [&](const fq::Context& ctx, std::string_view name, const json&) -> fq::Answer {
                    for (int i = 0; i < kLines; ++i) ctx.progress(std::string(name) + " " + std::to_string(i));
                    if (name == "primo") written.set_value();
                    return nlohmann::ordered_json(std::string(name));
                  });
  app.receive(call("primo"), host.reply());
  written.get_future().wait();  // every line of the first written before the UI thread looks
  app.receive(call("secondo"), host.reply());
  ASSERT_TRUE(host.run_until([&] { return host.answers() == 2; }));

  // The log as the page saw it: each line with its command, and the answers.
  std::vector<std::string> seen, expected;
  size_t event = 0;
  for (const auto& entry : host.log) {
    if (entry != "event") {
      seen.push_back(entry);
      continue;
    }
    const json& e = host.events[event++];
    for (const auto& line : e.at("righe")) seen.push_back(e.at("comando").get<std::string>() + ": " + line.get<std::string>());
  }
  for (const std::string name : {"primo", "secondo"}) {
    for (int i = 0; i < kLines; ++i) expected.push_back(name + ": " + name + " " + std::to_string(i));
    expected.push_back(R"({"ok":")" + name + "\"}");
  }
  EXPECT_EQ(seen, expected);
  ASSERT_FALSE(host.events.empty());
  EXPECT_EQ(host.events.front().at("comando"), "primo");
  EXPECT_EQ(host.events.front().at("righe").size(), static_cast<size_t>(kLines));
}

// A program that writes faster than the page can follow, while the UI
// thread is busy: what waits for it stays bounded, in lines and in bytes;
// the newest lines come through in order, after one line that says how
// many were dropped, and nothing is lost from the count.
TEST_F(AppTest, ProgressLinesWaitingForTheUiThreadAreBounded) {
  const struct {
    const char* label;
    int lines;
    size_t length;    // bytes of each line
    size_t kept_most;  // lines the bound lets wait
  } cases[] = {
      {"many short lines", 1'000'000, 10, 2000},
      {"long lines", 200, 60 * 1024, (size_t{1} << 20) / (60 * 1024)},
  };
  for (const auto& c : cases) {
    FakeHost ui;
    std::promise<void> written;
    Application app(ui, fqtest::make_context(env),
                    [&](const fq::Context& ctx, std::string_view, const json&) -> fq::Answer {
                      std::string line(c.length, 'y');
                      for (int i = 0; i < c.lines; ++i) {
                        const std::string n = std::to_string(i);
                        line.replace(0, n.size(), n);
                        ctx.progress(line);
                      }
                      written.set_value();
                      return nlohmann::ordered_json("fatto");
                    });
    app.receive(call("installa_claude"), ui.reply());
    written.get_future().wait();  // every line written before the UI thread looks
    ASSERT_TRUE(ui.run_until([&] { return ui.answers() == 1; })) << c.label;

    ASSERT_EQ(ui.events.size(), 1u) << c.label;
    const json& righe = ui.events[0].at("righe");
    ASSERT_GE(righe.size(), 2u) << c.label;
    EXPECT_LE(righe.size(), c.kept_most + 1) << c.label;
    const size_t kept = righe.size() - 1;
    const std::string note = righe[0];
    EXPECT_EQ(note.substr(0, 60), "[… " + std::to_string(c.lines - kept) + " righe non mostrate]") << c.label;
    for (size_t k = 0; k < kept; ++k) {
      const std::string n = std::to_string(c.lines - kept + k);
      const std::string got = righe[k + 1];
      ASSERT_TRUE(got.size() == c.length && got.compare(0, n.size(), n) == 0)
          << c.label << ", line " << k << " is not line " << n << ": " << got.substr(0, 40);
    }
    EXPECT_EQ(ui.log.back(), R"({"ok":"fatto"})") << c.label;
  }
}

TEST_F(AppTest, TheFolderPickerRunsOnTheUiThreadAndAnswersTheWorker) {
  Application app(host, fqtest::make_context(env),
                  [](const fq::Context& ctx, std::string_view, const json&) -> fq::Answer {
                    auto picked = ctx.pick_folder("Dove vive il tuo Fenduro");
                    return picked ? nlohmann::ordered_json(*picked) : nlohmann::ordered_json(nullptr);
                  });
  app.receive(call("scegli_cartella"), host.reply());
  ASSERT_TRUE(host.run_until([&] { return host.dialogs.size() == 1; }));
  EXPECT_EQ(host.dialog_titles, std::vector<std::string>{"Dove vive il tuo Fenduro"});
  host.dialogs[0](std::string("/Users/anna/Fenduro"));
  ASSERT_TRUE(host.run_until([&] { return host.answers() == 1; }));

  app.receive(call("scegli_cartella"), host.reply());
  ASSERT_TRUE(host.run_until([&] { return host.dialogs.size() == 2; }));
  host.dialogs[1](std::nullopt);  // cancelled
  host.dialogs[1](std::string("/tardi"));  // a second answer changes nothing
  ASSERT_TRUE(host.run_until([&] { return host.answers() == 2; }));
  EXPECT_EQ(host.log, (std::vector<std::string>{"dialog", R"({"ok":"/Users/anna/Fenduro"})", "dialog",
                                                R"({"ok":null})"}));
  EXPECT_EQ(host.off_ui_calls, 0);
}

TEST_F(AppTest, ClosesTheWindowOnlyAfterTheAnswer) {
  Application app(host, fqtest::make_context(env));
  app.receive(R"({"finestra":"chiudi"})", host.reply());
  EXPECT_EQ(host.log, std::vector<std::string>{R"({"ok":null})"});  // answered at once, not closed yet
  ASSERT_TRUE(host.run_until([&] { return host.log.size() == 2; }));
  EXPECT_EQ(host.log, (std::vector<std::string>{R"({"ok":null})", "close"}));
}

// Counts the replies destroyed without ever being called.
struct Unanswered {
  std::shared_ptr<std::atomic<int>> dropped = std::make_shared<std::atomic<int>>(0);
  struct Probe {
    explicit Probe(std::shared_ptr<std::atomic<int>> d) : dropped(std::move(d)) {}
    ~Probe() {
      if (!called) ++*dropped;
    }
    std::shared_ptr<std::atomic<int>> dropped;
    bool called = false;
  };
  fq::app::Reply reply(FakeHost& host) {
    auto probe = std::make_shared<Probe>(dropped);
    return [probe, r = host.reply()](const std::string& answer) {
      probe->called = true;
      r(answer);
    };
  }
};

TEST_F(AppTest, ShutdownCancelsTheOpenDialogLetsTheRunningCallEndAndDropsTheQueued) {
  std::atomic<int> started{0};
  auto app = std::make_unique<Application>(
      host, fqtest::make_context(env), [&](const fq::Context& ctx, std::string_view name, const json&) -> fq::Answer {
        ++started;
        if (name != "scegli_cartella") return nlohmann::ordered_json("eseguito");
        auto picked = ctx.pick_folder("titolo");
        return picked ? nlohmann::ordered_json(*picked) : nlohmann::ordered_json(nullptr);
      });
  Unanswered unanswered;
  std::optional<std::string> picker_answer;
  app->receive(call("scegli_cartella"),
               [&](const std::string& a) { picker_answer = a; });
  ASSERT_TRUE(host.run_until([&] { return host.dialogs.size() == 1; }));
  app->receive(call("ambiente"), unanswered.reply(host));
  app->receive(call("questo_mac"), unanswered.reply(host));

  // The window is gone while the dialog is open: shutdown returns once the
  // running call has ended with the dialog taken as cancelled.
  {
    const fqtest::Watchdog watchdog(std::chrono::seconds(20), "the shutdown left the folder request waiting");
    app->shutdown();
  }
  EXPECT_EQ(started, 1) << "the queued calls never start";
  EXPECT_EQ(*unanswered.dropped, 2);
  ASSERT_TRUE(host.run_until([&] { return picker_answer.has_value(); }));
  EXPECT_EQ(*picker_answer, R"({"ok":null})");
  host.dialogs[0](std::string("/troppo/tardi"));  // the dialog's late answer is harmless

  host.log.clear();
  app->receive(call("ambiente"), host.reply());
  EXPECT_EQ(host.log, std::vector<std::string>{R"({"err":"L'app si sta chiudendo: comando non eseguito."})"});
  app->shutdown();  // idempotent
  app.reset();
  EXPECT_EQ(started, 1);
}

// What a host whose loop must stay alive relies on: begin_shutdown never
// waits for the running call, and says once, off the UI thread, when it ended.
TEST_F(AppTest, BeginShutdownReturnsAtOnceAndTellsOnceWhenTheRunningCallHasEnded) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  Application app(host, fqtest::make_context(env),
                  [&](const fq::Context&, std::string_view, const json&) -> fq::Answer {
                    ++started;
                    released.wait();
                    return nlohmann::ordered_json("installato");
                  });
  Unanswered unanswered;
  app.receive(call("installa_claude"), host.reply());
  app.receive(call("ambiente"), unanswered.reply(host));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (started == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(started, 1);

  // Should begin_shutdown wait for the call, this releases it late enough to show.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    release.set_value();
  });
  std::atomic<int> idle{0};
  std::atomic<bool> idle_on_ui{false};
  const auto ui = std::this_thread::get_id();
  const auto before = std::chrono::steady_clock::now();
  app.begin_shutdown([&] {
    idle_on_ui = std::this_thread::get_id() == ui;
    ++idle;
  });
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1)) << "begin_shutdown waited";
  EXPECT_EQ(idle, 0) << "idle while the call still runs";
  EXPECT_EQ(*unanswered.dropped, 1) << "the queued call is dropped at once";
  app.receive(call("ambiente"), host.reply());
  EXPECT_EQ(host.log, std::vector<std::string>{R"({"err":"L'app si sta chiudendo: comando non eseguito."})"});

  late.join();
  ASSERT_TRUE(host.run_until([&] { return idle == 1 && host.answers() == 2; }));
  EXPECT_FALSE(idle_on_ui);
  EXPECT_EQ(host.log.back(), R"({"ok":"installato"})");
  app.shutdown();  // nothing left to wait for, and no second call
  EXPECT_EQ(idle, 1);
  EXPECT_EQ(started, 1);
}

// A quit in the middle of an install, with nothing else asked for: the
// running call alone keeps the application busy.
TEST_F(AppTest, BeginShutdownWithOnlyTheRunningCallWaitsForItsEnd) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  Application app(host, fqtest::make_context(env),
                  [&](const fq::Context&, std::string_view, const json&) -> fq::Answer {
                    ++started;
                    released.wait();
                    return nlohmann::ordered_json("installato");
                  });
  app.receive(call("installa_claude"), host.reply());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (started == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(started, 1);
  std::atomic<int> idle{0};
  app.begin_shutdown([&] { ++idle; });
  EXPECT_EQ(idle, 0) << "idle while the install still runs";
  release.set_value();
  ASSERT_TRUE(host.run_until([&] { return idle == 1 && host.answers() == 1; }));
  EXPECT_EQ(host.log.back(), R"({"ok":"installato"})");
}

TEST_F(AppTest, BeginShutdownIsIdleAtOnceWithNothingRunningAndCancelsAnOpenDialog) {
  {
    Application app(host, fqtest::make_context(env));
    int idle = 0;
    app.begin_shutdown([&] { ++idle; });
    EXPECT_EQ(idle, 1);  // nothing ran: told before it returns
  }
  Application app(host, fqtest::make_context(env),
                  [](const fq::Context& ctx, std::string_view, const json&) -> fq::Answer {
                    auto picked = ctx.pick_folder("titolo");
                    return picked ? nlohmann::ordered_json(*picked) : nlohmann::ordered_json(nullptr);
                  });
  app.receive(call("scegli_cartella"), host.reply());
  ASSERT_TRUE(host.run_until([&] { return host.dialogs.size() == 1; }));
  std::atomic<int> idle{0};
  app.begin_shutdown([&] { ++idle; });
  // The dialog still open is answered as cancelled, which ends the call.
  ASSERT_TRUE(host.run_until([&] { return idle == 1 && host.answers() == 1; }));
  EXPECT_EQ(host.log.back(), R"({"ok":null})");
}

// The window is gone while an install hangs in a download that ignores
// SIGTERM: the shutdown ends it within the stop limits, with its whole
// process group, and returns.
TEST_F(AppTest, ShutdownEndsWhatStillRunsWithinItsLimits) {
  fqtest::TempDir home, programs;
  env.vars = {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"QRN_INSTALLER_DRY_RUN", "1"},
              {"QRN_PROVA_INSTALLA", "1"}};
  fqtest::write_script(programs.path(), "curl",
                       "trap '' TERM; (exec sleep 1000) & echo $! > '" + (home / "bg") + "'\n"
                       "touch '" + (home / "partito") + "'; while :; do sleep 0.05; done");
  fq::Context ctx = fqtest::make_context(env, programs.path());
  ctx.limits.stop_grace = std::chrono::milliseconds(300);
  ctx.limits.stop_kill = std::chrono::milliseconds(300);
  Application app(host, ctx);
  std::optional<std::string> answer;
  app.receive(call("installa_claude"), [&](const std::string& a) { answer = a; });
  for (int i = 0; i < 200 && !fqtest::exists(home / "partito"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fqtest::exists(home / "partito"));

  const auto t0 = std::chrono::steady_clock::now();
  app.shutdown();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(took, 0.5);  // the grace, then the time between SIGTERM and SIGKILL
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(fqtest::process_ended(home / "bg"));
  ASSERT_TRUE(host.run_until([&] { return answer.has_value(); }));
  EXPECT_EQ(answer->rfind(R"({"err":)", 0), 0u) << *answer;
}

TEST(AppEncode, OkOrErrOnOneLine) {
  EXPECT_EQ(fq::app::encode(fq::Answer(nlohmann::ordered_json{{"a", 1}})), R"({"ok":{"a":1}})");
  EXPECT_EQ(fq::app::encode(fq::Answer(nlohmann::ordered_json(nullptr))), R"({"ok":null})");
  EXPECT_EQ(fq::app::encode(fq::Answer(fq::fail("riga\n\"due\""))), R"({"err":"riga\n\"due\""})");
  EXPECT_EQ(fq::app::encode(fq::Answer(fq::fail("x\xC3"))), "{\"err\":\"x\xEF\xBF\xBD\"}");
}

}  // namespace
