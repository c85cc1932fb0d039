// The host on GTK 3 + WebKitGTK 4.1: the window, the page's scheme, the
// injected page API, and the primitives the application layer asks for.
//
// Threads: GTK, WebKit and every callback below run on the UI (main)
// thread. The application layer runs the commands on its worker and comes
// back through post(), a g_idle_add.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>


#include "app.h"
#include "assets.h"
#include "gtk_handles.h"
#include "host.h"
#include "renderer.h"
#include "settings.h"
#include "switches.h"
#include "sys/sys.h"

namespace fq::host {
namespace {

constexpr char kScheme[] = "fenduro";
constexpr char kStartUri[] = "fenduro://app/";
constexpr char kMessageHandler[] = "quarn";
constexpr char kPickerAccept[] = "_Scegli";
constexpr char kPickerCancel[] = "_Annulla";
constexpr char kStopTitle[] = "Chiudere Fenduro QUARN?";
constexpr gint kStopResponse = 1, kKeepResponse = 2;
// What a dialog may take of the screen at most; the file chooser's size.
constexpr int kScreenMargin = 24;
constexpr int kDialogWidth = 860, kDialogHeight = 600;

// A dialog over `parent`, centred on it and never larger than the screen
// it is on: without a window manager nothing else keeps it there, and the
// file chooser asks for a size of its own that may exceed a small screen.
void fit_within_screen(GtkWindow* dialog, GtkWidget* parent) {
  gtk_window_set_position(dialog, GTK_WIN_POS_CENTER_ON_PARENT);
  GdkDisplay* display = gtk_widget_get_display(parent != nullptr ? parent : GTK_WIDGET(dialog));
  GdkWindow* where = parent != nullptr ? gtk_widget_get_window(parent) : nullptr;
  GdkMonitor* monitor = where != nullptr ? gdk_display_get_monitor_at_window(display, where)
                                         : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  GdkGeometry limits{};
  limits.max_width = std::max(area.width - 2 * kScreenMargin, 320);
  limits.max_height = std::max(area.height - 2 * kScreenMargin, 240);
  gtk_window_set_geometry_hints(dialog, nullptr, &limits, GDK_HINT_MAX_SIZE);
  if (GTK_IS_FILE_CHOOSER(dialog)) {
    gtk_window_set_default_size(dialog, std::min(kDialogWidth, limits.max_width),
                                std::min(kDialogHeight, limits.max_height));
  }
}

// The answer of one folder request, until the dialog's response.
using PickerDone = std::function<void(std::optional<std::string>)>;

void on_picker_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PickerDone> done(static_cast<PickerDone*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gtk::Text path{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))}) chosen = path.get();
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*done)(std::move(chosen));
}

// The answer to one question before a close, until the dialog's response
// (Escape and the dialog's own close keep the command going).
using StopAnswer = std::function<void(bool)>;

void on_stop_response(GtkDialog* dialog, gint response, gpointer data) {
  StopAnswer answer = std::move(*static_cast<StopAnswer*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees data
  if (answer) answer(response == kStopResponse);
}

class GtkHost final : public app::HostPrimitives {
 public:
  GtkWidget* window = nullptr;    // owned by GTK until destroyed, then null
  WebKitWebView* view = nullptr;  // owned by the window
  app::Application* application = nullptr;
  std::string home;  // where the folder dialog opens; empty without a usable home

  // The user or the system asks to close: the application decides, and
  // the window is destroyed (outside the signal that asked) when it may go.
  void request_close(app::CloseCause cause) {
    if (application == nullptr || window == nullptr) return;
    application->request_close(cause, [this](bool close) {
      if (close) post([this] { close_window(); });
    });
  }

  void post(std::function<void()> task) override {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_task, new std::function<void()>(std::move(task)),
                    delete_task);
  }

  // GTK's own chooser rather than the native one, which is not a window
  // this host can size: on the home folder (not the "Recent" list, empty
  // for a new user), within the screen.
  void show_folder_dialog(const std::string& title,
                          std::function<void(std::optional<std::string>)> done) override {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), window ? GTK_WINDOW(window) : nullptr,
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, kPickerCancel,
                                                    GTK_RESPONSE_CANCEL, kPickerAccept, GTK_RESPONSE_ACCEPT,
                                                    nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    if (!home.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), home.c_str());
    fit_within_screen(GTK_WINDOW(dialog), window);
    g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response), new PickerDone(std::move(done)));
    gtk_widget_show(dialog);
  }

  void close_window() override {
    if (window != nullptr) gtk_widget_destroy(window);
  }

  void ask_to_stop(const app::StopQuestion& question, std::function<void(bool)> answer) override {
    if (window == nullptr) return answer(true);
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kStopTitle);
    // Mnemonics: Alt+C goes on, Alt+I stops; Enter keeps the command going.
    gtk_dialog_add_button(GTK_DIALOG(dialog), ("_" + question.keep).c_str(), kKeepResponse);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ("_" + question.stop).c_str(), kStopResponse);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kKeepResponse);
    fit_within_screen(GTK_WINDOW(dialog), window);
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_stop_response), new StopAnswer(std::move(answer)),
                          [](gpointer data, GClosure*) { delete static_cast<StopAnswer*>(data); },
                          GConnectFlags(0));
    gtk_widget_show(dialog);
  }

  // Calls the page API's event function in the page's main world, with the
  // event as a JavaScript string literal (JSON's string form, ASCII only).
  void send_event(const std::string& json) override {
    if (view == nullptr) return;
    const std::string script = app::event_script(json);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

 private:
  static gboolean run_task(gpointer data) {
    try {
      (*static_cast<std::function<void()>*>(data))();
    } catch (...) {
      // Nothing may unwind through GLib; a task answers its own failures.
    }
    return G_SOURCE_REMOVE;
  }
  static void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }
};

// ---- The page's messages --------------------------------------------------

// WebKit reads a reply's value in its shared JavaScript context as it is when
// the reply is sent, not in the value's own context; it drops that context
// after ten idle seconds and makes a new one at the next use. A value made in
// the message's context and sent after a long call is then read by another
// virtual machine, which corrupts WebKit's heap (a crash some seconds later).
// So each answer waits for a value WebKit has just made, the result of an
// empty evaluation, and is built in that value's context in the same turn of
// the loop that sends it. The evaluation also queues the answer behind the
// progress events already on their way to the page.
struct PendingAnswer {
  std::shared_ptr<WebKitScriptMessageReply> reply;
  std::string text;
};

constexpr char kAnswerLost[] = "La pagina non ha potuto ricevere la risposta.";

void on_fresh_value(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
  GError* raw_error = nullptr;
  gtk::Object<JSCValue> fresh(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw_error));
  const gtk::Error error(raw_error);
  if (!fresh) {
    webkit_script_message_reply_return_error_message(pending->reply.get(), kAnswerLost);
    return;
  }
  gtk::Object<JSCValue> value(jsc_value_new_string(jsc_value_get_context(fresh.get()), pending->text.c_str()));
  webkit_script_message_reply_return_value(pending->reply.get(), value.get());
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  std::string text;  // not a string: refused as an invalid message
  if (jsc_value_is_string(value)) text = gtk::Text(jsc_value_to_string(value)).get();
  // Nothing of the message's JavaScript world is kept past this call.
  host->application->receive(text, [host, reply = gtk::share_reply(reply)](const std::string& answer) {
    if (host->view == nullptr) {
      webkit_script_message_reply_return_error_message(reply.get(), kAnswerLost);
      return;
    }
    static constexpr char kEmpty[] = "0";
    webkit_web_view_evaluate_javascript(host->view, kEmpty, static_cast<gssize>(sizeof kEmpty - 1), nullptr,
                                        nullptr, nullptr, on_fresh_value, new PendingAnswer{reply, answer});
  });
  return TRUE;
}

// ---- The page's files -----------------------------------------------------

void free_body(gpointer data) { delete[] static_cast<char*>(data); }

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  // "fenduro://app/fonts/x.woff2?v" -> "/fonts/x.woff2?v"
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view path;
  if (auto origin = uri.find("://"); origin != std::string_view::npos) {
    if (auto slash = uri.find('/', origin + 3); slash != std::string_view::npos) path = uri.substr(slash);
  }
  assets::Response answer = assets::serve(path);

  const size_t size = answer.size;
  gtk::Bytes bytes(size > 0 ? g_bytes_new_with_free_func(answer.body.get(), size, free_body, answer.body.get())
                            : g_bytes_new(nullptr, 0));
  if (size > 0) (void)answer.body.release();  // now owned by bytes
  gtk::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));

  gtk::Object<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, nullptr);
  const std::string type(answer.content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  if (!answer.content_security_policy.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The window shows the embedded page and nothing else: navigations outside
// its own scheme and requests for new windows are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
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

// ---- Closing ---------------------------------------------------------------

// The window's close button (and the window manager's close).
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkHost*>(data)->request_close(app::CloseCause::user);
  return TRUE;  // the application decides; the host destroys the window
}

// Ctrl+Q and Ctrl+W close, as in other Linux applications; before the page
// sees the keys.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (modifiers != GDK_CONTROL_MASK || (key != GDK_KEY_q && key != GDK_KEY_w)) return FALSE;
  static_cast<GtkHost*>(data)->request_close(app::CloseCause::user);
  return TRUE;
}

// SIGTERM and SIGINT close the window as the system's request: a running
// command ends within the stop limits, instead of being orphaned.
gboolean on_close_signal(gpointer data) {
  static_cast<GtkHost*>(data)->request_close(app::CloseCause::system);
  return G_SOURCE_CONTINUE;
}

// A page whose web process ended leaves a blank window: load it again (the
// page reads its state from the native side).
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "processo web in crash"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memoria esaurita"
                                                                         : "processo web terminato";
  if (host->application != nullptr && host->application->page_process_ended(why)) {
    webkit_web_view_load_uri(view, kStartUri);
  }
}

#ifdef FQ_AUTOMATION
// Test build only: under a WebDriver session, hand the driver our one view.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkHost*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  gtk::ApplicationInfo info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), settings::kProductName);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}
#endif

// 0xRRGGBB as GDK's colour, opaque.
GdkRGBA rgba(unsigned rgb) {
  return GdkRGBA{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
}

void paint_background(GtkWidget* window, unsigned rgb) {
  char rule[64];
  std::snprintf(rule, sizeof rule, "window { background-color: #%06x; }", rgb & 0xFFFFFFu);
  gtk::Object<GtkCssProvider> css(gtk_css_provider_new());
  if (!gtk_css_provider_load_from_data(css.get(), rule, -1, nullptr)) return;
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

ProgramDirs program_dirs() {
  const auto dir = sys::executable_dir();
  return ProgramDirs{dir, dir};
}

int run(Context base, const WindowSettings& settings) {
  gtk::choose_renderer();  // first: no thread runs yet, WebKit has not started
  g_set_prgname("fenduro-quarn");
  GError* raw_error = nullptr;
  // No argument vector: the program interprets no command-line options.
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &raw_error)) {
    const gtk::Error error(raw_error);
    startup_failed(error ? error->message : "impossibile aprire lo schermo");
  }
  g_set_application_name(settings.title);

#ifdef FQ_AUTOMATION
  const bool automated = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#else
  const bool automated = false;
#endif

  GtkHost host;
  if (auto home = home_dir(base); home.ok()) host.home = home.value();
  app::Application application(host, std::move(base));
  host.application = &application;

  // The page keeps nothing between runs, so its web context stores nothing
  // on disk (no caches or site data under the user's home). A WebDriver
  // session of the test build drives the default context instead.
  WebKitWebContext* web = automated ? webkit_web_context_get_default() : webkit_web_context_new_ephemeral();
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

  gtk::Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandler,
                                                                               nullptr)) {
    startup_failed("impossibile registrare il ponte dei comandi");
  }
  g_signal_connect(content.get(), "script-message-with-reply-received::quarn", G_CALLBACK(on_script_message),
                   &host);
  const std::string script(assets::injected_script());
  gtk::UserScript user_script(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                     nullptr));
  webkit_user_content_manager_add_script(content.get(), user_script.get());

  GObject* view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                        content.get(), "is-controlled-by-automation", automated, nullptr));
  if (view == nullptr) startup_failed("impossibile creare la vista web");
  host.view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // Until the page paints, the view shows its own background, white unless
  // told otherwise.
  const GdkRGBA background = rgba(settings.background);
  webkit_web_view_set_background_color(host.view, &background);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &host);

  host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (host.window == nullptr) startup_failed("impossibile creare la finestra");
  GtkWindow* window = GTK_WINDOW(host.window);
  gtk_window_set_title(window, settings.title);
  gtk_window_set_default_size(window, settings.width, settings.height);
  gtk_widget_set_size_request(GTK_WIDGET(host.view), settings.width, settings.height);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(host.view));
  // And before the view draws at all, the window shows the theme's light
  // background: the page's colour instead.
  paint_background(host.window, settings.background);
  g_signal_connect(host.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* h = static_cast<GtkHost*>(data);
                     h->window = nullptr;
                     h->view = nullptr;
                     gtk_main_quit();
                   }),
                   &host);
  g_signal_connect(host.window, "delete-event", G_CALLBACK(on_delete), &host);
  g_signal_connect(host.window, "key-press-event", G_CALLBACK(on_key_press), &host);
  g_unix_signal_add(SIGTERM, on_close_signal, &host);
  g_unix_signal_add(SIGINT, on_close_signal, &host);

  webkit_web_view_load_uri(host.view, kStartUri);
  gtk_widget_show_all(host.window);
  gtk_widget_grab_focus(GTK_WIDGET(host.view));

  gtk_main();

  // The window is gone: the application's shutdown policy decides the rest.
  application.shutdown();
  return 0;
}

}  // namespace fq::host
