// Fenduro QUARN: assembles the commands' context and the window, then hands
// the main thread to the host's event loop. No arguments are interpreted.
#include "context.h"
#include "host/host.h"
#include "settings.h"

int main() {
  const fq::host::WindowSettings window{fq::settings::kProductName, 1000, 680};
  return fq::host::run(fq::make_default_context(), window);
}
