// The webview application host: one window showing the compiled-in page,
// the page API injected before the page's script, and the command bridge.
#pragma once

#include <string_view>

#include "context.h"

namespace fq::host {

// The one window.
struct WindowSettings {
  const char* title;
  int width;
  int height;
};

// Runs the installer's window until it is closed, then returns the exit
// status (0). `base` is the commands' context; the host adds the folder
// picker. If the window cannot be built, reports it and aborts.
int run(Context base, const WindowSettings& window);

// Writes "errore nell'avvio dell'app: <why>" to standard error and aborts.
[[noreturn]] void startup_failed(std::string_view why);

}  // namespace fq::host
