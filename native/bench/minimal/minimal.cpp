// The floor for the installer's start-up and memory: the least a WebKitGTK
// 4.1 program can do to show a page in a window of the installer's size and
// hear from it. One 1000x680 window, one web view on the default context, a
// one-line page whose script posts one message through a script message
// handler. When the message arrives, CLOCK_MONOTONIC in nanoseconds is
// printed on standard output and, when FQ_BENCH_STAMP names a file, appended
// to it. The window then stays open (at rest) until it is closed or killed.
// It picks its renderer as the installer does, so both paint the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "gtk/renderer.h"

namespace {

constexpr char kPage[] =
    "<!doctype html><script>webkit.messageHandlers.bench.postMessage('pronto')</script>";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const long long ns = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  char line[32];
  const int n = std::snprintf(line, sizeof line, "%lld\n", ns);
  if (const char* path = std::getenv("FQ_BENCH_STAMP"); path != nullptr && *path != '\0') {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (::write(fd, line, static_cast<size_t>(n)) != n) std::perror("minimal: stamp");
      ::close(fd);
    }
  }
  std::fputs(line, stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  fq::host::gtk::choose_renderer();
  gtk_init(&argc, &argv);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            webkit_web_context_get_default(),
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 680);
  gtk_widget_set_size_request(view, 1000, 680);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
