#include <cstdio>
#include <cstdlib>
#include <string>

#include "host.h"

namespace fq::host {

void startup_failed(std::string_view why) {
  std::string line = "errore nell'avvio dell'app: ";
  line += why;
  line += "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace fq::host
