// The application layer every host shares: the page-message protocol, the
// serial command worker, the folder-picker hand-off to the UI thread and
// back, the progress channel to the page and the shutdown policy. A host
// (GTK, Cocoa, the command line of fenduro-call) only translates: it
// implements HostPrimitives and feeds the page's messages to
// Application::receive. Nothing here knows a toolkit.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "context.h"

namespace fq::app {

// What the user is asked before a close stops a running command: the
// question, what stopping means, and the two buttons' labels.
struct StopQuestion {
  std::string message;
  std::string detail;
  std::string stop;  // stops it and closes
  std::string keep;  // goes on; the default
};

// What a host provides. Every primitive but post() is called on the UI thread.
class HostPrimitives {
 public:
  virtual ~HostPrimitives() = default;
  // Any thread: runs `task` on the UI thread soon, tasks in posting order.
  // A task is destroyed on the UI thread after it ran; tasks still waiting
  // when the host's loop has ended may never run.
  virtual void post(std::function<void()> task) = 0;
  // Shows the folder dialog titled `title` over the window and calls `done`
  // on the UI thread at most once: the chosen path (raw bytes) or nothing.
  // A dialog never answered is taken as cancelled at shutdown.
  virtual void show_folder_dialog(const std::string& title,
                                  std::function<void(std::optional<std::string>)> done) = 0;
  // Closes the window; the host's loop then ends.
  virtual void close_window() = 0;
  // Hands one event (a JSON text) to the page's event channel.
  virtual void send_event(const std::string& json) = 0;
  // Asks the user `question` over the window and calls `answer` at most
  // once, on the UI thread: true to stop and close. A host with nobody to
  // ask keeps this default, which stops.
  virtual void ask_to_stop(const StopQuestion& question, std::function<void(bool stop)> answer) {
    (void)question;
    answer(true);
  }
  // Told when a first call arrives while none is unanswered (true), and
  // when the last unanswered one is answered or dropped (false): a host may
  // keep the system from slowing the app down meanwhile.
  virtual void busy_changed(bool busy) { (void)busy; }
};

// Why the window is asked to close: the user (its close button, a quit
// from the menu or the keyboard), or the system (SIGTERM, SIGINT, a
// logout), which is never asked back.
enum class CloseCause { user, system };

// {"ok":RESULT} or {"err":"MESSAGE"}, one line of JSON (invalid UTF-8 replaced).
std::string encode(const Answer& answer);

// The script a host evaluates in the page to hand it one event: a call of
// the function the injected page API defines, with the JSON as a string
// literal (ASCII only, so no character of the text can end the literal).
std::string event_script(std::string_view json);

// The answer to one page message, called on the UI thread: exactly once for
// every message, except a command still queued when shutdown() drops it,
// whose Reply is then destroyed unanswered (on the UI thread too).
using Reply = std::function<void(const std::string& answer)>;

// How a named command runs: the command table's dispatch (commands.h), or a
// stand-in in the tests. Called on the worker.
using Dispatch = std::function<Answer(const Context&, std::string_view name, const nlohmann::json& args)>;

class Application {
 public:
  // `context` is the commands' context; the application adds the folder
  // picker and the progress channel. Starts the worker.
  Application(HostPrimitives& host, Context context, Dispatch dispatch = fq::dispatch);
  ~Application();  // shutdown()
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // UI thread: one message from the page, the JSON text the injected page
  // API posts ({"comando":…,"argomenti":…} or {"finestra":"chiudi"}); one
  // that is not a JSON object, or nests deeper than kDeepestNesting, is
  // refused at once.
  // Commands run one at a time on the worker, in arrival order; their
  // answers come back through host.post(). A window close is answered at
  // once and the window closed by a task posted after the answer. While a
  // command runs, each line it reports on the progress channel reaches the
  // page, in order and before the command's answer, as events
  // {"comando":NAME,"righe":[LINE,…]}: lines are gathered while one
  // delivery waits for the UI thread, so a fast writer cannot flood it.
  // What waits is bounded (a few thousand lines, a mebibyte): past that the
  // oldest waiting lines are dropped, and where they were the page gets one
  // line "[… N righe non mostrate]".
  void receive(std::string_view message, Reply reply);

  // UI thread, once the window is gone, without waiting: a folder dialog
  // still waiting is answered as cancelled, calls not yet started are
  // dropped (their replies destroyed here unanswered), messages received
  // later are refused, and a running call goes on, its programs ended after
  // the context's stop limits (Limits::stop_grace, then SIGTERM, then
  // SIGKILL after stop_kill). `when_idle` is called once, on any thread (the
  // worker's, or this one when nothing runs), as soon as no call runs any
  // more: a host whose loop must stay alive until then posts from it to end
  // the loop.
  void begin_shutdown(std::function<void()> when_idle);

  // UI thread: the window is asked to close. `decided` is called once, on
  // the UI thread: true when the host is to close the window now (nothing
  // runs but perhaps a folder dialog, the shutdown has begun, or the cause
  // is the system's), false when the user chose to let the running command
  // go on. While one is running, the user is asked (host.ask_to_stop); a
  // request made while the question waits gets the same answer, and one
  // from the system answers them all at once with true.
  void request_close(CloseCause cause, std::function<void(bool close)> decided);

  // UI thread: the page's web process ended (`why`, for the line on
  // standard error). True when the host is to load the page again; a page
  // that keeps ending is loaded again only a few times.
  bool page_process_ended(std::string_view why);

  // begin_shutdown(), then waits for the running call to end, a bounded
  // wait. Idempotent.
  void shutdown();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace fq::app
