// The application layer's close policy against a host whose UI thread is
// the test's own: a close while nothing runs goes ahead at once, one while
// a command runs asks first (and a request from the system never asks), the
// host is told when calls start and stop being outstanding, and a page whose
// web process keeps ending is loaded again only a few times.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.h"
#include "support/fixture.h"
#include "support/ui_tasks.h"

namespace {

using fq::app::Application;
using fq::app::CloseCause;
using nlohmann::json;

class AskingHost final : public fq::app::HostPrimitives {
 public:
  std::vector<fq::app::StopQuestion> questions;
  std::vector<std::function<void(bool)>> answers;  // one per question asked
  std::vector<bool> busy;                          // every busy_changed, in order
  std::vector<std::function<void(std::optional<std::string>)>> dialogs;

  void post(std::function<void()> task) override { tasks_.post(std::move(task)); }
  void show_folder_dialog(const std::string&, std::function<void(std::optional<std::string>)> done) override {
    dialogs.push_back(std::move(done));
  }
  void close_window() override {}
  void send_event(const std::string&) override {}
  void ask_to_stop(const fq::app::StopQuestion& question, std::function<void(bool)> answer) override {
    questions.push_back(question);
    answers.push_back(std::move(answer));
  }
  void busy_changed(bool now) override { busy.push_back(now); }

  // Runs posted tasks on this (the UI) thread until `done` holds or 10 s pass.
  bool run_until(const std::function<bool()>& done) { return tasks_.run_until(done); }

 private:
  fqtest::UiTasks tasks_;
};

std::string call(const std::string& name) { return json{{"comando", name}, {"argomenti", json::object()}}.dump(); }

// What request_close decided, or nothing yet.
struct Decision {
  std::optional<bool> close;
  std::function<void(bool)> callback() {
    return [this](bool c) {
      EXPECT_FALSE(close.has_value()) << "decided twice";
      close = c;
    };
  }
};

struct CloseTest : ::testing::Test {
  fqtest::FakeEnvironment env;
  AskingHost host;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int answered = 0;
  // A command table whose every command waits for `release`, except the
  // folder picker, which waits for the dialog.
  Application app{host, fqtest::make_context(env),
                  [this](const fq::Context& ctx, std::string_view name, const json&) -> fq::Answer {
                    if (name == "scegli_cartella") return nlohmann::ordered_json(ctx.pick_folder("t").value_or(""));
                    released.wait();
                    return nlohmann::ordered_json(nullptr);
                  }};
  fq::app::Reply reply() {
    return [this](const std::string&) { ++answered; };
  }
  ~CloseTest() override {
    if (released.wait_for(std::chrono::seconds(0)) != std::future_status::ready) release.set_value();
    app.shutdown();
  }
};

TEST_F(CloseTest, NothingRunningClosesAtOnceForEveryCause) {
  for (CloseCause cause : {CloseCause::user, CloseCause::system}) {
    Decision d;
    app.request_close(cause, d.callback());
    EXPECT_EQ(d.close, true);
  }
  EXPECT_TRUE(host.questions.empty());
}

TEST_F(CloseTest, AUserCloseWhileACommandRunsAsksAndObeysTheAnswer) {
  app.receive(call("installa_claude"), reply());
  Decision keep;
  app.request_close(CloseCause::user, keep.callback());
  ASSERT_EQ(host.questions.size(), 1u);
  EXPECT_FALSE(keep.close.has_value()) << "decided before the user answered";
  EXPECT_EQ(host.questions[0].message, "L'installazione di Claude Code è ancora in corso.");
  EXPECT_EQ(host.questions[0].stop, "Interrompi e chiudi");
  EXPECT_EQ(host.questions[0].keep, "Continua");
  EXPECT_NE(host.questions[0].detail.find("interrompe"), std::string::npos) << host.questions[0].detail;

  // A second request while the question waits is not asked again: it gets
  // the same answer.
  Decision again;
  app.request_close(CloseCause::user, again.callback());
  EXPECT_EQ(host.questions.size(), 1u);
  host.answers[0](false);
  EXPECT_EQ(keep.close, false);
  EXPECT_EQ(again.close, false);

  // Asked again later; this time the user stops it. A late second answer
  // to the same question changes nothing.
  Decision stop;
  app.request_close(CloseCause::user, stop.callback());
  ASSERT_EQ(host.questions.size(), 2u);
  host.answers[1](true);
  host.answers[1](false);
  EXPECT_EQ(stop.close, true);
}

TEST_F(CloseTest, TheQuestionNamesTheRunningCommand) {
  const struct {
    const char* command;
    const char* message;
  } cases[] = {
      {"esegui_kit", "Il primo controllo del Fenduro è ancora in corso."},
      {"prepara_cartella", "La preparazione della cartella è ancora in corso."},
      {"login_claude", "Un'operazione è ancora in corso."},
  };
  for (const auto& c : cases) {
    AskingHost own;
    std::promise<void> go;
    std::shared_future<void> gone = go.get_future().share();
    Application one(own, fqtest::make_context(env), [gone](const fq::Context&, std::string_view, const json&) {
      gone.wait();
      return fq::Answer(nlohmann::ordered_json(nullptr));
    });
    one.receive(call(c.command), [](const std::string&) {});
    // The second call queued behind it does not change who is named.
    one.receive(call("ambiente"), [](const std::string&) {});
    one.request_close(CloseCause::user, [](bool) {});
    ASSERT_EQ(own.questions.size(), 1u) << c.command;
    EXPECT_EQ(own.questions[0].message, c.message) << c.command;
    go.set_value();
    one.shutdown();
  }
}

TEST_F(CloseTest, TheSystemClosesWithoutAskingAndAnswersAWaitingQuestion) {
  app.receive(call("installa_claude"), reply());
  Decision user;
  app.request_close(CloseCause::user, user.callback());
  ASSERT_EQ(host.questions.size(), 1u);
  Decision signal;
  app.request_close(CloseCause::system, signal.callback());
  EXPECT_EQ(signal.close, true);
  EXPECT_EQ(user.close, true) << "the request waiting on the question is answered by the signal's close";
  host.answers[0](false);  // the question, answered after the close: ignored
  EXPECT_EQ(user.close, true);
  EXPECT_EQ(host.questions.size(), 1u);
}

TEST_F(CloseTest, AFolderDialogAloneDoesNotAskAndOnceTheCommandEndedNothingAsks) {
  app.receive(call("scegli_cartella"), reply());
  ASSERT_TRUE(host.run_until([&] { return host.dialogs.size() == 1; }));
  Decision picking;
  app.request_close(CloseCause::user, picking.callback());
  EXPECT_EQ(picking.close, true);
  EXPECT_TRUE(host.questions.empty());
  host.dialogs[0](std::string("/x"));

  app.receive(call("installa_claude"), reply());
  release.set_value();
  ASSERT_TRUE(host.run_until([&] { return answered == 2 && host.busy.size() == 2; }));
  Decision after;
  app.request_close(CloseCause::user, after.callback());
  EXPECT_EQ(after.close, true);
  EXPECT_TRUE(host.questions.empty());
}

TEST_F(CloseTest, TheHostIsToldWhenCallsStartAndStopBeingOutstanding) {
  app.receive(call("installa_claude"), reply());
  app.receive(call("ambiente"), reply());
  EXPECT_EQ(host.busy, std::vector<bool>{true});
  release.set_value();
  ASSERT_TRUE(host.run_until([&] { return host.busy.size() == 2; }));
  EXPECT_EQ(answered, 2) << "idle before the last answer";
  EXPECT_EQ(host.busy, (std::vector<bool>{true, false}));

  app.receive(call("ambiente"), reply());
  ASSERT_TRUE(host.run_until([&] { return host.busy.size() == 4; }));
  EXPECT_EQ(host.busy, (std::vector<bool>{true, false, true, false}));
}

TEST_F(CloseTest, CallsDroppedAtShutdownEndTheBusySpell) {
  std::promise<void> go;
  std::shared_future<void> gone = go.get_future().share();
  std::promise<void> started;
  AskingHost own;
  Application one(own, fqtest::make_context(env), [&](const fq::Context&, std::string_view, const json&) {
    started.set_value();
    gone.wait();
    return fq::Answer(nlohmann::ordered_json(nullptr));
  });
  one.receive(call("installa_claude"), [](const std::string&) {});
  one.receive(call("ambiente"), [](const std::string&) {});
  started.get_future().wait();
  one.begin_shutdown(nullptr);
  EXPECT_EQ(own.busy, std::vector<bool>{true}) << "the running call still counts";
  go.set_value();
  ASSERT_TRUE(own.run_until([&] { return own.busy.size() == 2; }));
  EXPECT_EQ(own.busy, (std::vector<bool>{true, false}));
  one.shutdown();
}

TEST_F(CloseTest, APageThatKeepsEndingIsReloadedOnlyAFewTimes) {
  testing::internal::CaptureStderr();
  std::vector<bool> reloads;
  for (int i = 0; i < 5; ++i) reloads.push_back(app.page_process_ended("crash"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reloads, (std::vector<bool>{true, true, true, false, false}));
  EXPECT_EQ(err.find("fenduro-quarn: la pagina si è interrotta (crash); la ricarico.\n"), 0u) << err;
  size_t lines = 0;
  for (char c : err) lines += c == '\n';
  EXPECT_EQ(lines, 5u) << err;
  EXPECT_NE(err.find("non la ricarico più, dopo 3 volte"), std::string::npos) << err;
}

}  // namespace
