// The host on GTK 3 + WebKitGTK 4.1.
//
// Threads: GTK, WebKit and every callback below run on the UI (main)
// thread, except the jobs of the CommandQueue, which run the commands one at
// a time on the worker thread and hand each answer back with g_idle_add.
// The folder picker is a GTK dialog, so the worker asks the UI thread to
// show it and waits for the user's choice.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "assets.h"
#include "command_queue.h"
#include "commands.h"
#include "host.h"
#include "settings.h"

namespace fq::host {
namespace {

constexpr char kScheme[] = "fenduro";
constexpr char kStartUri[] = "fenduro://app/";
constexpr char kMessageHandler[] = "quarn";
constexpr char kPickerAccept[] = "Scegli";
constexpr char kPickerCancel[] = "Annulla";

// A folder request from the worker, answered once on the UI thread (or by
// the shutdown when the window is already gone).
struct PickRequest {
  std::string title;
  std::promise<std::optional<std::string>> answer;
  bool answered = false;  // guarded by Host::pick_mu
};

struct Host {
  Context context;  // the commands' context; used on the worker only
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<CommandQueue> queue;

  std::mutex pick_mu;
  std::shared_ptr<PickRequest> pick_pending;  // guarded by pick_mu
  bool pick_closed = false;                   // guarded by pick_mu

  void settle(const std::shared_ptr<PickRequest>& req, std::optional<std::string> value) {
    std::lock_guard<std::mutex> lock(pick_mu);
    if (req->answered) return;
    req->answered = true;
    req->answer.set_value(std::move(value));
  }
};

// ---- Answers to the page -------------------------------------------------

// One call's reply, carried from the UI thread to the worker and back.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string text;  // {"ok": RESULT} or {"err": "MESSAGE"}
};

std::string encode(const Answer& answer) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  if (answer.ok()) {
    line["ok"] = answer.value();
  } else {
    line["err"] = answer.error();
  }
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string encode_error(const std::string& message) { return encode(Answer(fail(message))); }

// UI thread: hands the reply to the page, whose bridge resolves or rejects.
gboolean deliver(gpointer data) {
  auto* p = static_cast<PendingReply*>(data);
  JSCValue* value = jsc_value_new_string(p->js, p->text.c_str());
  webkit_script_message_reply_return_value(p->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->js);
  delete p;
  return G_SOURCE_REMOVE;
}

gboolean close_window(gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->window != nullptr) gtk_window_close(GTK_WINDOW(host->window));
  return G_SOURCE_REMOVE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* host = static_cast<Host*>(data);
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), {}};

  nlohmann::json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!message.is_object()) {
    pending->text = encode_error("Messaggio non valido per il ponte dei comandi.");
    deliver(pending);
    return TRUE;
  }

  if (message.contains("finestra")) {
    if (message["finestra"] == "chiudi") {
      pending->text = encode(Answer(nlohmann::ordered_json(nullptr)));
      deliver(pending);
      g_idle_add(close_window, host);  // after the reply has gone out
    } else {
      pending->text = encode_error("Operazione della finestra sconosciuta.");
      deliver(pending);
    }
    return TRUE;
  }

  const auto name = message.find("comando");
  if (name == message.end() || !name->is_string()) {
    pending->text = encode_error("Messaggio non valido per il ponte dei comandi.");
    deliver(pending);
    return TRUE;
  }
  nlohmann::json args = message.value("argomenti", nlohmann::json::object());
  host->queue->push([host, pending, command = name->get<std::string>(), args = std::move(args)] {
    try {
      pending->text = encode(dispatch(host->context, command, args));
    } catch (const std::exception& e) {
      pending->text = encode_error(std::string("Errore interno: ") + e.what());
    }
    g_idle_add(deliver, pending);
  });
  return TRUE;
}

// ---- The folder picker ----------------------------------------------------

struct PickerShow {
  Host* host;
  std::shared_ptr<PickRequest> req;
};

void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* show = static_cast<PickerShow*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::string(path);
      g_free(path);
    }
  }
  show->host->settle(show->req, std::move(chosen));
  delete show;
  g_object_unref(dialog);
}

// UI thread: shows the dialog; its response settles the request.
gboolean show_picker(gpointer data) {
  auto* show = static_cast<PickerShow*>(data);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      show->req->title.c_str(), show->host->window ? GTK_WINDOW(show->host->window) : nullptr,
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, kPickerAccept, kPickerCancel);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response), show);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

// Worker thread: asks the UI thread for a folder and waits for the answer.
std::optional<std::string> pick_folder_on_ui(Host* host, const std::string& title) {
  auto req = std::make_shared<PickRequest>();
  req->title = title;
  auto answer = req->answer.get_future();
  {
    std::lock_guard<std::mutex> lock(host->pick_mu);
    if (host->pick_closed) return std::nullopt;  // the window is gone
    host->pick_pending = req;
  }
  g_idle_add(show_picker, new PickerShow{host, req});
  std::optional<std::string> chosen = answer.get();
  std::lock_guard<std::mutex> lock(host->pick_mu);
  host->pick_pending.reset();
  return chosen;
}

// ---- The page's files -----------------------------------------------------

void free_body(gpointer data) { delete[] static_cast<char*>(data); }

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  // "fenduro://app/fonts/x.woff2?v" -> "/fonts/x.woff2?v"
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view path;
  if (auto origin = uri.find("://"); origin != std::string_view::npos) {
    if (auto slash = uri.find('/', origin + 3); slash != std::string_view::npos) {
      path = uri.substr(slash);
    }
  }
  assets::Response answer = assets::serve(path);

  const size_t size = answer.size;
  GBytes* bytes = size > 0 ? g_bytes_new_with_free_func(answer.body.get(), size, free_body,
                                                        answer.body.get())
                           : g_bytes_new(nullptr, 0);
  if (size > 0) answer.body.release();  // now owned by bytes
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  const std::string type(answer.content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  if (!answer.content_security_policy.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string csp(answer.content_security_policy);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The window shows the embedded page and nothing else: navigations outside
// its own scheme and requests for new windows are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // default handling
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && g_str_has_prefix(uri, kStartUri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

#ifdef FQ_AUTOMATION
// Test build only: under a WebDriver session, hand the driver our one view.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Host*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, settings::kProductName);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}
#endif

}  // namespace

void startup_failed(std::string_view why) {
  std::string line = "errore nell'avvio dell'app: ";
  line += why;
  line += "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::abort();
}

int run(Context base, const WindowSettings& settings) {
  g_set_prgname("fenduro-quarn");
  GError* error = nullptr;
  // No argument vector: the program interprets no command-line options.
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    startup_failed(error != nullptr ? error->message : "impossibile aprire lo schermo");
  }
  g_set_application_name(settings.title);

#ifdef FQ_AUTOMATION
  const bool automated = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#else
  const bool automated = false;
#endif

  Host host;
  host.context = std::move(base);
  host.context.pick_folder = [&host](const std::string& title) {
    return pick_folder_on_ui(&host, title);
  };

  // The page keeps nothing between runs, so its web context stores nothing
  // on disk (no caches or site data under the user's home). A WebDriver
  // session of the test build drives the default context instead.
  WebKitWebContext* web = automated ? webkit_web_context_get_default()
                                    : webkit_web_context_new_ephemeral();
  if (web == nullptr) startup_failed("impossibile creare il contesto web");
#ifdef FQ_AUTOMATION
  if (automated) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), &host);
  }
#endif
  webkit_web_context_register_uri_scheme(web, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_local(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kMessageHandler, nullptr)) {
    startup_failed("impossibile registrare il ponte dei comandi");
  }
  g_signal_connect(content, "script-message-with-reply-received::quarn",
                   G_CALLBACK(on_script_message), &host);
  const std::string script(assets::injected_script());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  GObject* view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                        "user-content-manager", content,
                                        "is-controlled-by-automation", automated, nullptr));
  g_object_unref(content);
  if (view == nullptr) startup_failed("impossibile creare la vista web");
  host.view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (host.window == nullptr) startup_failed("impossibile creare la finestra");
  GtkWindow* window = GTK_WINDOW(host.window);
  gtk_window_set_title(window, settings.title);
  gtk_window_set_default_size(window, settings.width, settings.height);
  gtk_widget_set_size_request(GTK_WIDGET(host.view), settings.width, settings.height);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(host.view));
  g_signal_connect(host.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Host*>(data)->window = nullptr;
                     gtk_main_quit();
                   }),
                   &host);

  host.queue = std::make_unique<CommandQueue>();
  webkit_web_view_load_uri(host.view, kStartUri);
  gtk_widget_show_all(host.window);
  gtk_widget_grab_focus(GTK_WIDGET(host.view));

  gtk_main();

  // The window is gone. A folder dialog still waiting is answered as
  // cancelled; calls not yet started are dropped; a command already running
  // (an install, a kit run) is allowed to finish rather than cut off halfway.
  {
    std::lock_guard<std::mutex> lock(host.pick_mu);
    host.pick_closed = true;
    if (host.pick_pending && !host.pick_pending->answered) {
      host.pick_pending->answered = true;
      host.pick_pending->answer.set_value(std::nullopt);
    }
  }
  host.queue->finish();
  return 0;
}

}  // namespace fq::host
