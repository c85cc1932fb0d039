// Fenduro QUARN: assembles the commands' context and the window, then hands
// the main thread to the host's event loop. No arguments are interpreted.
#include "context.h"
#include "host/host.h"
#include "settings.h"

int main() {
  const fq::host::WindowSettings window{fq::settings::kProductName, 1000, 680, 0x0A0C0B};
  const fq::host::ProgramDirs dirs = fq::host::program_dirs();
  return fq::host::run(fq::make_default_context(dirs.executable, dirs.resources), window);
}
