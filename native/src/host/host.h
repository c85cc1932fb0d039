// The window host, one per toolkit (gtk/, cocoa/): one window showing the
// compiled-in page, the page API injected before the page's script, and the
// primitives the application layer (app.h) runs the commands through.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context.h"

namespace fq::host {

// The one window.
struct WindowSettings {
  const char* title;
  int width;
  int height;
  // 0xRRGGBB: the page's own background (--fondo in src/styles.css), which
  // the window and the view show until the page has painted, so that the
  // window never flashes light at start.
  unsigned background;
};

// Where the program and its resources lie, as far as the host can tell: on
// Linux both are the executable's directory (the build and the bundle lay
// the resources beside it); in a Mac bundle, Contents/MacOS and
// Contents/Resources.
struct ProgramDirs {
  std::optional<std::string> executable;
  std::optional<std::string> resources;
};
ProgramDirs program_dirs();

// Runs the installer's window until it is closed, then returns the exit
// status (0). `base` is the commands' context; the application layer adds
// the folder picker and the progress channel. If the window cannot be
// built, reports it and aborts.
int run(Context base, const WindowSettings& window);

// Writes "errore nell'avvio dell'app: <why>" to standard error and aborts.
[[noreturn]] void startup_failed(std::string_view why);

}  // namespace fq::host
