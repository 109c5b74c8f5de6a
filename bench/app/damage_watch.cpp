// Counts what the program draws into its windows: the X server's damage reports of each window
// (every rectangle a drawing request changed), over a span of time.
//
//   vyk_app_bench_damage SECONDS WINDOW... [--each]
//
// WINDOW is an X window id (decimal or 0x hex), as xdotool prints them. At the end it prints one
// line per window:
//
//   window ID RECTS AREA_PER_SECOND LARGEST
//
// RECTS is the number of rectangles reported, AREA_PER_SECOND their summed area in pixels a
// second, LARGEST the largest one as WxH+X+Y. --each also prints every rectangle as it comes:
//
//   rect SECONDS INDEX WxH+X+Y
//
// WebKit without compositing sends each window one update per rendering of its page, and the
// shell draws it in one go: a rectangle is about one update, and its size is what the page painted,
// the program copied into the window and the X server took. A covered part of a window reports
// nothing, as nothing is drawn there.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Watched {
  Window window = 0;
  long rects = 0;
  double area = 0;
  XRectangle largest{};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SECONDS WINDOW... [--each]\n", argv[0]);
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  bool each = false;
  std::vector<Watched> watched;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--each") == 0) {
      each = true;
    } else {
      watched.push_back({.window = static_cast<Window>(std::strtoul(argv[i], nullptr, 0))});
    }
  }

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) {
    std::fprintf(stderr, "the X server has no DAMAGE extension\n");
    return 1;
  }
  for (const Watched& w : watched) XDamageCreate(display, w.window, XDamageReportRawRectangles);
  XSync(display, False);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != event_base + XDamageNotify) continue;
      const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
      for (std::size_t i = 0; i < watched.size(); ++i) {
        Watched& w = watched[i];
        if (w.window != damage.drawable) continue;
        const XRectangle& r = damage.area;
        const double area = double(r.width) * r.height;
        ++w.rects;
        w.area += area;
        if (area > double(w.largest.width) * w.largest.height) w.largest = r;
        if (each) {
          const double at = std::chrono::duration<double>(Clock::now() - start).count();
          std::printf("rect %.3f %zu %ux%u+%d+%d\n", at, i, r.width, r.height, r.x, r.y);
        }
      }
    }
    pollfd fd{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0};
    poll(&fd, 1, 50);
  }
  for (const Watched& w : watched) {
    std::printf("window 0x%lx %ld %.0f %ux%u+%d+%d\n", w.window, w.rects, w.area / seconds,
                w.largest.width, w.largest.height, w.largest.x, w.largest.y);
  }
  XCloseDisplay(display);
  return 0;
}
