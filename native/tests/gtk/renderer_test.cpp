// The GTK host's renderer choice: the user's setting wins; otherwise the
// DMA-BUF renderer is turned off only where no render node opens.
#include "gtk/renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/fixture.h"

namespace {

using fq::host::gtk::render_node_opens;
using fq::host::gtk::should_disable_dmabuf_renderer;

TEST(GtkRenderer, UserSettingWinsElseOffOnlyWithoutRenderNode) {
  struct Case {
    const char* user_value;
    bool render_node;
    bool disable;
  };
  const Case cases[] = {
      {nullptr, false, true},  // unset, no render node: the renderer that paints
      {nullptr, true, false},  // unset, a render node: WebKit's own choice
      {"0", false, false},     // the user asked for DMA-BUF even without a node
      {"1", true, false},      // already set by the user: nothing to do
      {"", false, false},      // set, though empty: still the user's
  };
  for (const Case& c : cases) {
    EXPECT_EQ(should_disable_dmabuf_renderer(c.user_value, c.render_node), c.disable)
        << "user " << (c.user_value ? std::string("\"") + c.user_value + "\"" : "unset") << ", render node "
        << c.render_node;
  }
}

TEST(GtkRenderer, RenderNodeMustOpen) {
  fqtest::TempDir dri;
  EXPECT_FALSE(render_node_opens(dri / "missing"));
  EXPECT_FALSE(render_node_opens(dri.path())) << "empty folder";
  fqtest::write_file(dri / "card0", "");
  EXPECT_FALSE(render_node_opens(dri.path())) << "a card node is not a render node";
  ASSERT_EQ(symlink((dri / "nowhere").c_str(), (dri / "renderD128").c_str()), 0);
  EXPECT_FALSE(render_node_opens(dri.path())) << "a render node that does not open";
  fqtest::write_file(dri / "renderD129", "");
  EXPECT_TRUE(render_node_opens(dri.path()));
}

}  // namespace
