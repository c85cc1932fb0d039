// Without a GPU render node (virtual machines, remote desktops, containers,
// Xvfb) WebKitGTK's DMA-BUF renderer falls back to software rendering, and
// there it sometimes shows nothing at all: the page loads and answers while
// the window stays one flat colour, now and then, on the same machine. The
// older renderer WEBKIT_DISABLE_DMABUF_RENDERER selects paints there every
// time. Where a render node opens the DMA-BUF renderer is WebKit's supported
// path and keeps the GPU, and forcing the older one there has been reported
// to trade a working window for a blank one, so the variable is set only
// where no render node can be opened. A value the user set always wins,
// "0" included.
#include "renderer.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace fq::host::gtk {

bool should_disable_dmabuf_renderer(const char* user_value, bool render_node_opens) {
  return user_value == nullptr && !render_node_opens;
}

bool render_node_opens(const std::string& dri_dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(dri_dir.c_str()), closedir);
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    if (!std::string_view(entry->d_name).starts_with("renderD")) continue;
    const int fd = open((dri_dir + "/" + entry->d_name).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      close(fd);
      return true;
    }
  }
  return false;
}

void choose_renderer() {
  if (should_disable_dmabuf_renderer(std::getenv(kDmabufRendererVariable), render_node_opens())) {
    setenv(kDmabufRendererVariable, "1", 0);
  }
}

}  // namespace fq::host::gtk
