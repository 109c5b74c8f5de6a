// Watches the screen, picture by picture, while a window of the program comes up, and tells what a
// user saw inside it: nothing yet (the screen as it was before), a plain area (one colour where
// the finished window has something else: GTK's or WebKit's empty background, white or dark), or
// the drawn page; when it first looked finished; and when it first held the keyboard focus.
//
//   vyk_app_bench_frames [--title T] [--class C] [--reference FILE] [--max-diff F]
//                        [--settle-ms N --save FILE] [--frames DIR] [--interval-ms N]
//                        [--tail-ms N] [--timeout-ms N] [--root-colour RRGGBB]
//
// At start it reads the whole screen and the list of top-level windows the window manager keeps
// (_NET_CLIENT_LIST), prints "ready", and waits for a new top-level window (titled T, of the
// WM_CLASS instance C, when given). From then on, every --interval-ms (20) it reads the screen
// again, cuts out the window's rectangle as the screen shows it, and prints one line per picture
// that differs from the one before:
//
//   frame T KIND PLAIN_SHARE COLOUR DIFF
//
// KIND is "before" (nothing of the window is on the screen: the rectangle still shows what was
// there before, or the window or the window manager's frame around it is shaped down to
// nothing), "plain" (plain blocks cover more than --plain-share of it: an empty window), or
// "drawn"; PLAIN_SHARE is the share of the window's 32x32-pixel blocks that are of one colour
// where the finished look (--reference) is not that colour there (every plain block when there
// is no reference); COLOUR the most common colour of those blocks (hex, "-" when none); DIFF
// the share of pixels that differ from the reference (1 without one). Other lines: "mapped T"
// (the window is first viewable), "focused T" (the input focus is first in it), "shown T DIFF"
// (the first picture within --max-diff of the reference), "settled T" (--settle-ms: the window
// has not changed for that long; its picture is written to --save). With a reference the
// watcher goes on for --tail-ms after "shown", so that a flash after the finished look is seen
// too. --frames DIR keeps every picture that differs from the one before, named by its time in
// milliseconds.
//
// --root-colour paints the desktop behind the windows in that colour first, as a desktop's
// wallpaper would be: on Xvfb's black, a window that shows black shows nothing that can be told.
//
// Times are CLOCK_MONOTONIC seconds (Python's time.monotonic()). The screen is read through
// MIT-SHM: at 1920x1080 a read and its comparisons take a few milliseconds.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "x11_screen.h"

namespace {

using namespace vyk::bench;

// The whole screen; a window's rectangle is cut out of it (crop).
std::optional<Picture> grab(ScreenReader& reader, Display* d) {
  const int screen = DefaultScreen(d);
  return reader.read(0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen));
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

Picture crop(const Picture& screen, const Rect& r) {
  Picture out;
  out.width = r.width;
  out.height = r.height;
  out.px.resize(static_cast<std::size_t>(r.width) * r.height);
  for (int y = 0; y < r.height; ++y) {
    std::memcpy(&out.px[static_cast<std::size_t>(y) * r.width],
                &screen.px[static_cast<std::size_t>(r.y + y) * screen.width + r.x],
                static_cast<std::size_t>(r.width) * 4);
  }
  return out;
}

constexpr int kBlock = 32;

// The colour of a block when all of its pixels are that colour (within a small tolerance).
std::optional<std::uint32_t> plain_block(const Picture& p, int bx, int by) {
  const std::uint32_t first = p.at(bx, by);
  const int x_end = std::min(p.width, bx + kBlock), y_end = std::min(p.height, by + kBlock);
  for (int y = by; y < y_end; ++y) {
    for (int x = bx; x < x_end; ++x) {
      if (!near(p.at(x, y), first, 6)) return std::nullopt;
    }
  }
  return first;
}

struct Plainness {
  double share = 0;          // of the window's blocks
  std::uint32_t colour = 0;  // the most common colour of those blocks
  bool any = false;
};

// Blocks of one colour where the reference (if any) does not have that colour.
Plainness plain_areas(const Picture& p, const Picture* reference) {
  std::map<std::uint32_t, int> colours;
  int blocks = 0, plain = 0;
  for (int by = 0; by < p.height; by += kBlock) {
    for (int bx = 0; bx < p.width; bx += kBlock) {
      ++blocks;
      const auto colour = plain_block(p, bx, by);
      if (!colour) continue;
      if (reference != nullptr && reference->width == p.width && reference->height == p.height) {
        const auto expected = plain_block(*reference, bx, by);
        if (expected && near(*expected, *colour, 12)) continue;
      }
      ++plain;
      ++colours[*colour];
    }
  }
  Plainness out;
  if (plain == 0) return out;
  out.any = true;
  out.share = static_cast<double>(plain) / blocks;
  out.colour = std::max_element(colours.begin(), colours.end(), [](auto& a, auto& b) {
                 return a.second < b.second;
               })->first;
  return out;
}

std::string window_instance(Display* d, Window w) {
  XClassHint hint{};
  std::string instance;
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_name != nullptr) instance = hint.res_name;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }
  return instance;
}

// The top-level client windows the window manager knows, in the order it keeps them.
std::vector<Window> client_windows(Display* d) {
  static const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 4096, False, XA_WINDOW, &type, &format,
                         &items, &after, &data) == Success &&
      data != nullptr) {
    const auto* windows = reinterpret_cast<const Window*>(data);
    out.assign(windows, windows + items);
    XFree(data);
  }
  return out;
}

// The window's rectangle on the screen, clipped to it; none when it is not viewable.
std::optional<Rect> on_screen(Display* d, Window w, const Picture& screen) {
  XWindowAttributes a{};
  forget_x_error();
  if (!XGetWindowAttributes(d, w, &a) || x_error_seen() || a.map_state != IsViewable) return {};
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return {};
  Rect r{std::max(0, x), std::max(0, y), 0, 0};
  r.width = std::min(screen.width, x + a.width) - r.x;
  r.height = std::min(screen.height, y + a.height) - r.y;
  if (r.width < 16 || r.height < 16) return {};
  return r;
}

// Whether `w` alone is shaped down to (next to) nothing.
bool shaped_down(Display* d, Window w) {
  Bool bounding = False, clip = False;
  int bx = 0, by = 0, cx = 0, cy = 0;
  unsigned int bw = 0, bh = 0, cw = 0, ch = 0;
  if (!XShapeQueryExtents(d, w, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch)) {
    return false;
  }
  return bounding && bw * bh <= 16;
}

// The window `w` lies in, or 0 when that is the root window (or `w` is gone).
Window parent_below_root(Display* d, Window w) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  if (children != nullptr) XFree(children);
  return parent == root ? 0 : parent;
}

// Whether the window, or the frame the window manager put around it, is shaped down to (next
// to) nothing, so that the screen shows what lies beneath it. A manager that shapes its frame
// after the window's own shape (openbox) lifts the frame's a moment after the window's: until
// then the screen still shows what lies beneath, whatever the window has painted.
bool shaped_away(Display* d, Window w) {
  for (Window at = w; at != 0; at = parent_below_root(d, at)) {
    if (shaped_down(d, at)) return true;
  }
  return false;
}

// Whether the keyboard focus is in `w` or a window below it.
bool focused(Display* d, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  for (; focus != 0 && focus != PointerRoot; focus = parent_below_root(d, focus)) {
    if (focus == w) return true;
  }
  return false;
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--title T] [--class C] [--reference FILE [--max-diff F] [--tail-ms N]] "
               "[--settle-ms N --save FILE] [--frames DIR] [--interval-ms N] [--plain-share F] "
               "[--timeout-ms N] [--root-colour RRGGBB]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title, instance, reference_path, save_path, frames_dir, root_colour;
  int settle_ms = 0, timeout_ms = 60'000, interval_ms = 20, tail_ms = 0;
  double max_diff = 0.005, plain_limit = 0.02;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (!has_value) return usage(argv[0]);
    const char* value = argv[++i];
    if (arg == "--title")
      title = value;
    else if (arg == "--class")
      instance = value;
    else if (arg == "--reference")
      reference_path = value;
    else if (arg == "--save")
      save_path = value;
    else if (arg == "--frames")
      frames_dir = value;
    else if (arg == "--settle-ms")
      settle_ms = std::atoi(value);
    else if (arg == "--timeout-ms")
      timeout_ms = std::atoi(value);
    else if (arg == "--interval-ms")
      interval_ms = std::max(1, std::atoi(value));
    else if (arg == "--tail-ms")
      tail_ms = std::atoi(value);
    else if (arg == "--max-diff")
      max_diff = std::atof(value);
    else if (arg == "--plain-share")
      plain_limit = std::atof(value);
    else if (arg == "--root-colour")
      root_colour = value;
    else
      return usage(argv[0]);
  }
  if (settle_ms > 0 && save_path.empty()) return usage(argv[0]);

  std::optional<Picture> reference;
  if (!reference_path.empty() && !(reference = load(reference_path))) {
    std::fprintf(stderr, "cannot read the picture %s\n", reference_path.c_str());
    return 1;
  }
  Display* d = open_display();
  if (d == nullptr) return 1;
  if (!root_colour.empty()) {
    XSetWindowBackground(d, DefaultRootWindow(d), std::strtoul(root_colour.c_str(), nullptr, 16));
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
  }
  ScreenReader screen(d);
  auto before = grab(screen, d);
  if (!before) {
    std::fprintf(stderr, "cannot read the screen\n");
    return 1;
  }
  const auto existing = client_windows(d);
  const std::set<Window> old(existing.begin(), existing.end());
  std::printf("ready\n");
  std::fflush(stdout);

  const double deadline = now() + timeout_ms / 1000.0;
  Window window = 0;
  std::optional<Picture> last;
  double last_change = 0, shown_at = 0;
  bool focus_seen = false;
  double before_at = now();
  while (now() < deadline) {
    const double t = now();
    if (shown_at > 0 && t - shown_at >= tail_ms / 1000.0) return 0;
    if (window == 0) {
      for (Window w : client_windows(d)) {
        if (old.count(w) != 0) continue;
        if (!title.empty() && window_title(d, w) != title) continue;
        if (!instance.empty() && window_instance(d, w) != instance) continue;
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
          window = w;
          std::printf("mapped %.6f\n", t);
          std::fflush(stdout);
          break;
        }
      }
      if (window == 0) {
        // What lies where the window will be may change before it comes (a menu closes, a row
        // is selected by the click that asks for it): the screen beneath is read again until
        // then, so a picture of it is not taken for a plain window.
        if (t - before_at >= interval_ms / 1000.0) {
          if (auto fresh = grab(screen, d)) before = std::move(fresh);
          before_at = t;
        }
        pause_ms(2);
        continue;
      }
    }
    // A window is shaped away until its page has drawn, and may be shown at any moment: a
    // picture grabbed while it was still shaped away shows what lay beneath it, however it reads
    // when looked at afterwards. So the shape is read on both sides of the grab, and a picture
    // during which it changed is not judged (the next one is).
    const bool away_before = shaped_away(d, window);
    const auto full = grab(screen, d);
    if (!full) {
      pause_ms(interval_ms);
      continue;
    }
    const auto rect = on_screen(d, window, *full);
    if (!rect) {
      pause_ms(interval_ms);
      continue;
    }
    if (!focus_seen && focused(d, window)) {
      focus_seen = true;
      std::printf("focused %.6f\n", t);
      std::fflush(stdout);
    }
    const bool away_after = shaped_away(d, window);
    if (away_before != away_after) continue;
    // While the window is shaped away the screen shows what lies beneath it, which may still
    // change after the window was mapped (the click that asked for it selects a row). Until the
    // window paints over it, that is what its rectangle shows once the shape is lifted: the
    // latest picture of it is what the screen was before.
    if (away_after) before = *full;
    Picture picture = crop(*full, *rect);
    const double changed = last ? difference(picture, *last) : 1.0;
    const bool is_new = !last || changed > 0;
    if (is_new) {
      const double from_before = difference(picture, crop(*before, *rect));
      const Plainness plain = plain_areas(picture, reference ? &*reference : nullptr);
      const double diff = reference ? difference(picture, *reference) : 1.0;
      const char* kind = from_before < 0.002 || away_after ? "before"
                         : plain.share > plain_limit       ? "plain"
                                                           : "drawn";
      char colour[8] = "-";
      if (plain.any) std::snprintf(colour, sizeof colour, "%06x", plain.colour);
      std::printf("frame %.6f %s %.4f %s %.5f\n", t, kind, plain.share, colour, diff);
      std::fflush(stdout);
      if (!frames_dir.empty()) {
        save(picture, frames_dir + "/" + std::to_string(static_cast<long>(t * 1000)) + ".ppm");
      }
      if (reference && shown_at == 0 && diff < max_diff) {
        shown_at = t;
        std::printf("shown %.6f %.5f\n", t, diff);
        std::fflush(stdout);
        if (!save_path.empty()) save(picture, save_path);
      }
    }
    // Settling ignores the caret of a focused field (a few pixels that blink).
    if (settle_ms > 0) {
      if (!last || changed > 0.0005) last_change = t;
      if (t - last_change >= settle_ms / 1000.0) {
        if (!save(picture, save_path)) {
          std::fprintf(stderr, "cannot write %s\n", save_path.c_str());
          return 1;
        }
        std::printf("settled %.6f\n", last_change);
        return 0;
      }
    }
    if (is_new) last = std::move(picture);
    pause_ms(interval_ms);
  }
  if (shown_at > 0) return 0;
  std::fprintf(stderr, "timed out: %s\n",
               window == 0 ? "no new window showed" : "the window never looked finished");
  return 1;
}
