// The WebKitGTK renderer the window paints with, chosen before the first web
// view exists (WebKit reads its renderer variables once, when its first
// process starts, and never again).
#pragma once

#include <string>

namespace fq::host::gtk {

inline constexpr char kDmabufRendererVariable[] = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Whether to set WEBKIT_DISABLE_DMABUF_RENDERER=1. `user_value` is the
// variable as the user's environment holds it (null when unset): whatever
// the user set, empty or "0" included, is left alone. Otherwise it is set
// only where no GPU render node can be opened.
bool should_disable_dmabuf_renderer(const char* user_value, bool render_node_opens);

// Whether any render node (renderD*) in `dri_dir` opens for reading and
// writing, as the DMA-BUF renderer's GPU path needs it.
bool render_node_opens(const std::string& dri_dir = "/dev/dri");

// Applies the choice to this process's environment. Must run before any
// thread is started (setenv races with every reader of the environment) and
// before WebKit starts.
void choose_renderer();

}  // namespace fq::host::gtk
