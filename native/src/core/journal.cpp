#include "journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "process.h"
#include "switches.h"
#include "sys/sys.h"

namespace fq {

std::string local_timestamp(const Context& ctx) {
  auto answer = tool_query(ctx.programs.date, {"+%Y-%m-%dT%H:%M:%S%z"});
  return answer ? std::move(*answer) : std::string();
}

void journal_write(const Context& ctx, std::string_view description) {
  std::string line = local_timestamp(ctx);
  line += " AVREBBE ESEGUITO: ";
  line += description;
  line += '\n';

  const std::string path = home_dir(ctx) + "/installer-stub.log";
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;  // the entry is lost; a dry run carries on regardless

  (void)sys::write_all(fd, line.data(), line.size());  // a short write loses the entry alone
  ::close(fd);
}

}  // namespace fq
