// Watches the X display for a window and tells when it looks finished, as a user would see it:
// from the screen's pixels, with nothing asked of the program.
//
//   vyk_app_bench_watch TITLE --settle-ms N --save FILE [--timeout-ms N]
//       Waits for the top-level window TITLE, then for its picture to stay the same for N ms
//       (a blank picture, the window before the page has drawn, never counts); writes that
//       picture to FILE (PPM) and prints "settled T" (T: when it last changed).
//   vyk_app_bench_watch TITLE --reference FILE [--max-diff F] [--save FILE] [--timeout-ms N]
//       Prints "content T" at the first picture of the window that is not blank (the page has
//       drawn more than its background), then "shown T D" at the first picture that differs
//       from FILE's in less than the fraction F (0.005) of its pixels (D: that fraction); --save
//       keeps that picture.
//
// Both first print "ready" once connected, and "mapped T" when the window is first viewable.
// Times are CLOCK_MONOTONIC seconds (Python's time.monotonic()), so the caller that started the
// program subtracts its own start time. --trace writes every look to standard error, --frames DIR
// keeps every picture that differs from the one before (named by its time in milliseconds). The
// window is read through MIT-SHM every few milliseconds, about a millisecond of work per look at
// 1163x641 — small beside the program being watched, also on two cores.

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "x11_screen.h"

namespace {

using namespace vyk::bench;

// The largest viewable window titled `title`, searched a few levels below the root (the window
// manager puts each top-level window in a frame of its own).
void find(Display* d, Window w, const std::string& title, int depth, Window& best, long& area) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if (window_title(d, children[i]) == title && a.width > 10 && a.height > 10 &&
        long{a.width} * a.height > area) {
      best = children[i];
      area = long{a.width} * a.height;
    }
    if (depth > 0) find(d, children[i], title, depth - 1, best, area);
  }
  if (children != nullptr) XFree(children);
}

// The window's picture now as the screen shows it, or none when it cannot be read (resized, gone,
// off screen). Read from the root window: the web view draws into windows of its own, whose depth
// may differ from the top-level's, and only the screen holds them all.
std::optional<Picture> grab(ScreenReader& reader, Display* d, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return std::nullopt;
  const int screen_w = DisplayWidth(d, DefaultScreen(d));
  const int screen_h = DisplayHeight(d, DefaultScreen(d));
  if (x < 0 || y < 0 || x + a.width > screen_w || y + a.height > screen_h) return std::nullopt;
  forget_x_error();
  auto picture = reader.read(x, y, a.width, a.height);
  XSync(d, False);
  if (x_error_seen()) return std::nullopt;
  return picture;
}

// One colour all over: the window's own background before the web view has drawn anything.
bool blank(const Picture& p) {
  for (std::size_t i = 1; i < p.px.size(); ++i) {
    if (p.px[i] != p.px[0]) return false;
  }
  return true;
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s TITLE (--settle-ms N --save FILE | --reference FILE [--max-diff F] "
               "[--save FILE]) [--timeout-ms N] [--trace] [--frames DIR]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(argv[0]);
  const std::string title = argv[1];
  std::string reference_path, save_path, frames_dir;
  int settle_ms = 0, timeout_ms = 120'000;
  double max_diff = 0.005;
  bool trace = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--reference" && has_value)
      reference_path = argv[++i];
    else if (arg == "--save" && has_value)
      save_path = argv[++i];
    else if (arg == "--settle-ms" && has_value)
      settle_ms = std::atoi(argv[++i]);
    else if (arg == "--timeout-ms" && has_value)
      timeout_ms = std::atoi(argv[++i]);
    else if (arg == "--max-diff" && has_value)
      max_diff = std::atof(argv[++i]);
    else if (arg == "--frames" && has_value)
      frames_dir = argv[++i];
    else if (arg == "--trace")
      trace = true;
    else
      return usage(argv[0]);
  }
  if (reference_path.empty() == (settle_ms <= 0)) return usage(argv[0]);
  if (reference_path.empty() && save_path.empty()) return usage(argv[0]);

  std::optional<Picture> reference;
  if (!reference_path.empty() && !(reference = load(reference_path))) {
    std::fprintf(stderr, "cannot read the picture %s\n", reference_path.c_str());
    return 1;
  }
  Display* d = open_display();
  if (d == nullptr) return 1;
  ScreenReader reader(d);
  std::printf("ready\n");
  std::fflush(stdout);

  const double deadline = now() + timeout_ms / 1000.0;
  Window window = 0;
  std::optional<Picture> last;
  double last_change = 0;
  bool content_seen = false;
  while (now() < deadline) {
    const double t = now();
    if (window == 0) {
      long area = 0;
      find(d, DefaultRootWindow(d), title, 2, window, area);
      if (window != 0) {
        std::printf("mapped %.6f\n", t);
        std::fflush(stdout);
      }
    }
    std::optional<Picture> frame;
    if (window != 0 && !(frame = grab(reader, d, window))) window = 0;  // look for it again
    if (frame && !frames_dir.empty() && (!last || difference(*frame, *last) > 0)) {
      save(*frame, frames_dir + "/" + std::to_string(static_cast<long>(t * 1000)) + ".ppm");
      if (reference) last = frame;
    }
    if (frame && reference && !content_seen && !blank(*frame)) {
      content_seen = true;
      std::printf("content %.6f\n", t);
      std::fflush(stdout);
    }
    if (frame && reference) {
      const double diff = difference(*frame, *reference);
      if (trace) std::fprintf(stderr, "%.6f %.5f\n", t, diff);
      if (diff < max_diff) {
        if (!save_path.empty()) save(*frame, save_path);
        std::printf("shown %.6f %.5f\n", t, diff);
        return 0;
      }
    } else if (frame) {
      const double diff = last ? difference(*frame, *last) : 1.0;
      if (trace) std::fprintf(stderr, "%.6f %.5f\n", t, diff);
      if (diff > 0 || blank(*frame)) {
        last = std::move(frame);
        last_change = t;
      } else if (t - last_change >= settle_ms / 1000.0) {
        if (!save(*last, save_path)) {
          std::fprintf(stderr, "cannot write %s\n", save_path.c_str());
          return 1;
        }
        std::printf("settled %.6f\n", last_change);
        return 0;
      }
    }
    pause_ms(4);
  }
  std::fprintf(stderr, "timed out: the window \"%s\" %s\n", title.c_str(),
               window == 0 ? "never showed" : "never looked as expected");
  return 1;
}
