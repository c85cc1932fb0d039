// fq-serve-asset PATH: answers one request path from the compiled-in page
// exactly as the installer's own scheme handler does, for test servers.
// Prints "STATUS <n>", then one header per line ("Content-Type: …" and, on
// HTML answers, "Content-Security-Policy: …"), an empty line and the body.
#include <cstdio>
#include <string_view>

#include "assets.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("uso: fq-serve-asset PERCORSO\n", stderr);
    return 2;
  }
  const fq::assets::Response r = fq::assets::serve(argv[1]);
  std::printf("STATUS %d\n", r.status);
  std::printf("Content-Type: %.*s\n", static_cast<int>(r.content_type.size()), r.content_type.data());
  if (!r.content_security_policy.empty()) {
    std::printf("Content-Security-Policy: %.*s\n", static_cast<int>(r.content_security_policy.size()),
                r.content_security_policy.data());
  }
  std::fputs("\n", stdout);
  const std::string_view body = r.bytes();
  std::fwrite(body.data(), 1, body.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
