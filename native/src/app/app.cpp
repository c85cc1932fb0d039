#include "app.h"

#include <deque>
#include <exception>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_queue.h"
#include "sys/sys.h"

namespace fq::app {

namespace {

constexpr char kInvalidMessage[] = "Messaggio non valido per il ponte dei comandi.";
constexpr char kUnknownWindowOperation[] = "Operazione della finestra sconosciuta.";
constexpr char kClosing[] = "L'app si sta chiudendo: comando non eseguito.";
// How many times a page whose web process ended is loaded again: one that
// keeps ending would otherwise flicker for ever.
constexpr int kPageReloads = 3;

// The question before a close stops `command`, which is running.
StopQuestion stop_question(const std::string& command) {
  std::string what = "Un'operazione è ancora in corso.";
  if (command == "installa_claude") {
    what = "L'installazione di Claude Code è ancora in corso.";
  } else if (command == "esegui_kit") {
    what = "Il primo controllo del Fenduro è ancora in corso.";
  } else if (command == "prepara_cartella") {
    what = "La preparazione della cartella è ancora in corso.";
  }
  return StopQuestion{what,
                      "Se chiudi adesso, l'installer la lascia finire ancora per qualche secondo, poi la "
                      "interrompe: potresti doverla rifare.",
                      "Interrompi e chiudi", "Continua"};
}

// The most progress lines, and bytes of them, that wait for the UI thread at
// once. A program that writes faster than the page can show (`yes`) would
// otherwise fill the memory while one delivery waits; past the bound the
// oldest waiting lines give way, and the page is told how many.
constexpr size_t kWaitingLinesMost = 2000;
constexpr size_t kWaitingBytesMost = size_t{1} << 20;

// The line that stands for `count` lines dropped before the next one.
std::string dropped_note(size_t count) {
  return "[… " + std::to_string(count) + (count == 1 ? " riga non mostrata" : " righe non mostrate") + "]";
}

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string encode_error(const std::string& message) { return encode(Answer(fail(message))); }

// A folder request from the worker, answered once: by the dialog on the UI
// thread, or by the shutdown when the window is already gone.
struct PickRequest {
  std::string title;
  std::promise<std::optional<std::string>> answer;
  bool answered = false;  // guarded by State::mu
};

}  // namespace

std::string event_script(std::string_view json) {
  const std::string literal =
      nlohmann::json(std::string(json)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return "window.__QUARN_EVENTO__(" + literal + ");";
}

std::string encode(const Answer& answer) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  if (answer.ok()) {
    line["ok"] = answer.value();
  } else {
    line["err"] = answer.error();
  }
  return dump(line);
}

struct Application::State : std::enable_shared_from_this<State> {
  State(HostPrimitives& h, Context c, Dispatch d) : host(h), context(std::move(c)), dispatch(std::move(d)) {}

  // What the worker hands to the UI thread, in the order it happened: a
  // progress line of the command running, the place of lines dropped there,
  // or a command's answer.
  struct Outgoing {
    enum Kind { kLine, kDropped, kAnswer } kind = kLine;
    std::string command;  // the line's command
    std::string text;     // the line, or the encoded answer
    Reply reply;          // the answer's
    size_t dropped = 0;   // kDropped: how many lines
  };

  HostPrimitives& host;
  Context context;      // used by the worker only, once the worker has started
  // Raised when the window is gone: what the running command still runs
  // ends within the context's stop limits (process.h).
  const std::shared_ptr<StopRequest> stop = std::make_shared<StopRequest>();
  const Dispatch dispatch;
  std::string running;  // worker only: the command being run, for its progress lines

  std::mutex mu;
  bool closed = false;                        // guarded by mu
  std::shared_ptr<PickRequest> pick_pending;  // guarded by mu
  // Not yet delivered, and whether a delivery already waits for the UI
  // thread: while one waits, more only join it.
  std::deque<Outgoing> outbox;   // guarded by mu
  size_t waiting_lines = 0;      // guarded by mu: the kLine items in outbox
  size_t waiting_bytes = 0;      // guarded by mu: their text
  bool delivery_posted = false;  // guarded by mu

  // UI thread only: the calls received and not yet answered (the running
  // one first), the close requests waiting for the user's answer, which
  // question that answer is for, and the page's reloads.
  std::deque<std::string> unanswered;
  std::vector<std::function<void(bool)>> close_waiting;
  unsigned question = 0;
  int page_reloads = 0;

  // Last: the worker starts once everything above exists, and is joined
  // (by shutdown) before any of it goes.
  CommandQueue queue;

  // Answers a folder request once; later answers are dropped. mu held.
  static void settle_locked(PickRequest& req, std::optional<std::string> value) {
    if (req.answered) return;
    req.answered = true;
    req.answer.set_value(std::move(value));
  }
  void settle(const std::shared_ptr<PickRequest>& req, std::optional<std::string> value) {
    std::lock_guard<std::mutex> lock(mu);
    settle_locked(*req, std::move(value));
  }

  // Worker: asks the UI thread for a folder and waits for the answer.
  std::optional<std::string> pick(const std::string& title) {
    auto req = std::make_shared<PickRequest>();
    req->title = title;
    auto answer = req->answer.get_future();
    {
      std::lock_guard<std::mutex> lock(mu);
      if (closed) return std::nullopt;  // the window is gone
      pick_pending = req;
    }
    host.post([self = shared_from_this(), req] {
      {
        std::lock_guard<std::mutex> lock(self->mu);
        if (self->closed) return;  // settled by the shutdown
      }
      self->host.show_folder_dialog(req->title, [self, req](std::optional<std::string> chosen) {
        self->settle(req, std::move(chosen));
      });
    });
    std::optional<std::string> chosen = answer.get();
    std::lock_guard<std::mutex> lock(mu);
    pick_pending.reset();
    return chosen;
  }

  // Worker: queues one item for the UI thread, posting a delivery unless
  // one is already waiting.
  void send(Outgoing item) {
    bool post = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (item.kind == Outgoing::kLine) {
        ++waiting_lines;
        waiting_bytes += item.text.size();
      }
      outbox.push_back(std::move(item));
      while (waiting_lines > 0 && (waiting_lines > kWaitingLinesMost || waiting_bytes > kWaitingBytesMost)) {
        drop_oldest_line_locked();
      }
      post = !delivery_posted;
      delivery_posted = true;
    }
    if (post) host.post([self = shared_from_this()] { self->deliver(); });
  }

  // Turns the oldest waiting line into a count of dropped lines, or adds
  // it to the count just before it. mu held, at least one line waiting.
  void drop_oldest_line_locked() {
    auto it = outbox.begin();
    while (it->kind != Outgoing::kLine) ++it;
    --waiting_lines;
    waiting_bytes -= it->text.size();
    if (it != outbox.begin()) {
      Outgoing& before = *std::prev(it);
      if (before.kind == Outgoing::kDropped && before.command == it->command) {
        ++before.dropped;
        outbox.erase(it);
        return;
      }
    }
    it->kind = Outgoing::kDropped;
    it->dropped = 1;
    std::string().swap(it->text);
  }

  // Worker: one line of the running command's output.
  void progress(std::string_view line) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (closed) return;
    }
    send(Outgoing{Outgoing::kLine, running, std::string(line), nullptr});
  }

  // UI thread: everything queued so far, in order; consecutive lines of one
  // command make one event.
  void deliver() {
    std::deque<Outgoing> batch;
    {
      std::lock_guard<std::mutex> lock(mu);
      batch.swap(outbox);
      waiting_lines = waiting_bytes = 0;
      delivery_posted = false;
    }
    for (size_t i = 0; i < batch.size();) {
      if (batch[i].kind == Outgoing::kAnswer) {
        if (batch[i].reply) batch[i].reply(batch[i].text);
        ++i;
        continue;
      }
      nlohmann::ordered_json event = nlohmann::ordered_json::object();
      event["comando"] = batch[i].command;
      nlohmann::ordered_json& righe = event["righe"] = nlohmann::ordered_json::array();
      size_t j = i;
      for (; j < batch.size() && batch[j].kind != Outgoing::kAnswer && batch[j].command == batch[i].command;
           ++j) {
        righe.push_back(batch[j].kind == Outgoing::kDropped ? dropped_note(batch[j].dropped)
                                                            : std::move(batch[j].text));
      }
      host.send_event(dump(event));
      i = j;
    }
  }

  // UI thread: a call was answered, or `dropped` calls were dropped unanswered.
  void calls_ended(size_t dropped) {
    if (unanswered.empty()) return;
    if (dropped == 0) {
      unanswered.pop_front();
    } else {
      unanswered.resize(dropped < unanswered.size() ? unanswered.size() - dropped : 0);
    }
    if (unanswered.empty()) host.busy_changed(false);
  }

  // UI thread: every close request waiting for the user gets `close`; an
  // answer to the question asked so far then changes nothing.
  void settle_close(bool close) {
    ++question;
    std::vector<std::function<void(bool)>> waiting;
    waiting.swap(close_waiting);
    for (auto& decided : waiting) decided(close);
  }

  // Worker: runs one command and sends its answer to the UI thread, behind
  // its progress lines.
  void run(const std::string& command, const nlohmann::json& args, Reply& reply) {
    std::string text;
    running = command;
    try {
      text = encode(dispatch(context, command, args));
    } catch (const std::exception& e) {
      text = encode_error(std::string("Errore interno: ") + e.what());
    }
    running.clear();
    // The reply leaves the worker: it is called and destroyed on the UI thread.
    send(Outgoing{Outgoing::kAnswer, command, std::move(text), std::move(reply)});
  }
};

Application::Application(HostPrimitives& host, Context context, Dispatch dispatch)
    : state_(std::make_shared<State>(host, std::move(context), std::move(dispatch))) {
  // The context lives inside the state, which outlives the worker: the raw
  // pointer is safe on the worker, and makes no reference cycle.
  State* state = state_.get();
  state->context.pick_folder = [state](const std::string& title) { return state->pick(title); };
  state->context.progress = [state](std::string_view line) { state->progress(line); };
  state->context.stop = state->stop;
}

Application::~Application() { shutdown(); }

void Application::receive(std::string_view text, Reply reply) {
  const nlohmann::json message = decode_json(text);
  if (!message.is_object()) return reply(encode_error(kInvalidMessage));

  if (const auto window = message.find("finestra"); window != message.end()) {
    if (*window != "chiudi") return reply(encode_error(kUnknownWindowOperation));
    reply(encode(Answer(nlohmann::ordered_json(nullptr))));
    state_->host.post([self = state_] { self->host.close_window(); });  // after the answer
    return;
  }

  const auto name = message.find("comando");
  if (name == message.end() || !name->is_string()) return reply(encode_error(kInvalidMessage));
  State* state = state_.get();
  const std::string command = name->get<std::string>();
  const bool queued =
      state->queue.push([state, command, args = message.value("argomenti", nlohmann::json::object()),
                         reply]() mutable {
        state->run(command, args, reply);
        // Behind the answer's delivery, which run() has posted or joined.
        state->host.post([self = state->shared_from_this()] { self->calls_ended(0); });
      });
  if (!queued) return reply(encode_error(kClosing));
  state->unanswered.push_back(command);
  if (state->unanswered.size() == 1) state->host.busy_changed(true);
}

void Application::begin_shutdown(std::function<void()> when_idle) {
  // Drops the queued calls first (their replies go unanswered, here on the
  // UI thread), so that the call the dialog releases is the last to run.
  const size_t dropped = state_->queue.close(std::move(when_idle));
  if (dropped > 0) state_->calls_ended(dropped);
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->closed = true;
    if (state_->pick_pending) State::settle_locked(*state_->pick_pending, std::nullopt);
  }
  // A running call is allowed to finish, within a bound: the programs it
  // runs get the stop's grace (an install cut off halfway would leave more
  // behind than one allowed to end), then their process groups are ended.
  state_->stop->request();
}

void Application::request_close(CloseCause cause, std::function<void(bool close)> decided) {
  State& s = *state_;
  bool closed = false, picking = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    closed = s.closed;
    picking = s.pick_pending != nullptr;
  }
  // A call that only waits for the folder dialog is the user's own
  // question, which the close answers as cancelled.
  const bool running = s.unanswered.size() > 1 || (s.unanswered.size() == 1 && !picking);
  if (cause == CloseCause::system || closed || !running) {
    s.settle_close(true);
    decided(true);
    return;
  }
  s.close_waiting.push_back(std::move(decided));
  if (s.close_waiting.size() > 1) return;  // already asked
  const unsigned asked = ++s.question;
  s.host.ask_to_stop(stop_question(s.unanswered.front()), [self = state_, asked](bool stop) {
    if (self->question == asked) self->settle_close(stop);
  });
}

bool Application::page_process_ended(std::string_view why) {
  const bool reload = state_->page_reloads < kPageReloads;
  if (reload) ++state_->page_reloads;
  const std::string line = "fenduro-quarn: la pagina si è interrotta (" + std::string(why) + "); " +
                           (reload ? std::string("la ricarico.")
                                   : "non la ricarico più, dopo " + std::to_string(kPageReloads) +
                                         " volte: chiudi e riapri l'app.") +
                           "\n";
  (void)sys::write_all(2, line.data(), line.size());
  return reload;
}

void Application::shutdown() {
  begin_shutdown(nullptr);
  state_->queue.finish();
}

}  // namespace fq::app
