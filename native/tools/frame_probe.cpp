// frame_probe: starts a program on an X display and samples what the screen
// shows of its window from the moment the window is mapped, frame after
// frame, for a while. For each frame it prints the share of the window's
// pixels that are light (luma above 128 of 255) and the mean luma. Test
// helper for the real-window checks: a window that shows a light background
// before its dark page paints has light frames at its start.
//
//   frame_probe SECONDS PROGRAM [ARGUMENT...]
//
// The root window is painted black first, so that whatever shows before the
// program draws (the window's own background) counts, not Xvfb's pattern.
// The program is ended (SIGTERM) after SECONDS of sampling. Output, one line
// per frame: "frame MILLISECONDS LIGHT-SHARE MEAN-LUMA"; exit status 0 when
// the window was mapped and sampled, 1 otherwise.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Frames can be asked for while the window is being set up; a failed
// request only loses that frame.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: frame_probe SECONDS PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "frame_probe: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  const Window root = DefaultRootWindow(display);
  XSetWindowBackground(display, root, BlackPixel(display, DefaultScreen(display)));
  XClearWindow(display, root);
  // Before the program starts, so that its first map cannot be missed.
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror("frame_probe: exec");
    _exit(127);
  }

  // The first top-level window mapped that is window-sized (not one of the
  // toolkit's small helper windows).
  Window window = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (window == 0 && std::chrono::steady_clock::now() < deadline) {
    if (XPending(display) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify || event.xmap.event != root) continue;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, event.xmap.window, &attributes) != 0 && attributes.width >= 300 &&
        attributes.height >= 200) {
      window = event.xmap.window;
    }
  }
  int status = 1;
  if (window != 0) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (elapsed > seconds) break;
      // What the screen shows where the window is.
      XImage* image = XGetImage(display, root, attributes.x, attributes.y, attributes.width, attributes.height,
                                AllPlanes, ZPixmap);
      if (image != nullptr) {
        long light = 0;
        double luma_sum = 0;
        for (int y = 0; y < image->height; y += 2) {
          for (int x = 0; x < image->width; x += 2) {
            const unsigned long p = XGetPixel(image, x, y);
            const double luma = 0.2126 * ((p >> 16) & 0xFF) + 0.7152 * ((p >> 8) & 0xFF) + 0.0722 * (p & 0xFF);
            luma_sum += luma;
            if (luma > 128) ++light;
          }
        }
        const long count = static_cast<long>((image->height + 1) / 2) * ((image->width + 1) / 2);
        std::printf("frame %.0f %.4f %.1f\n", elapsed * 1000, static_cast<double>(light) / count, luma_sum / count);
        XDestroyImage(image);
        status = 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
  } else {
    std::fprintf(stderr, "frame_probe: no window was mapped\n");
  }
  kill(child, SIGTERM);
  for (int i = 0; i < 500 && waitpid(child, nullptr, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waitpid(child, nullptr, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  XCloseDisplay(display);
  return status;
}
