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
// there before, or the window is shaped down to nothing), "plain" (plain blocks cover more than
// --plain-share of it: an empty window), or "drawn"; PLAIN_SHARE is the share of the window's
// 32x32-pixel blocks that are of one colour where the finished look (--reference) is not that
// colour there (every plain block when there is no reference); COLOUR the most common colour of
// those blocks (hex, "-" when none); DIFF the share of pixels that differ from the reference (1
// without one). Other lines: "mapped T" (the window is first viewable), "focused T" (the input
// focus is first in it), "shown T DIFF" (the first picture within --max-diff of the reference),
// "settled T" (--settle-ms: the window has not changed for that long; its picture is written to
// --save). With a reference the watcher goes on for --tail-ms after "shown", so that a flash after
// the finished look is seen too. --frames DIR keeps every picture that differs from the one before,
// named by its time in milliseconds.
//
// --root-colour paints the desktop behind the windows in that colour first, as a desktop's
// wallpaper would be: on Xvfb's black, a window that shows black shows nothing that can be told.
//
// Times are CLOCK_MONOTONIC seconds (Python's time.monotonic()). The screen is read through
// MIT-SHM: at 1920x1080 a read and its comparisons take a few milliseconds.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void pause_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1'000'000L};
  nanosleep(&ts, nullptr);
}

bool g_x_error = false;
int on_x_error(Display*, XErrorEvent*) {
  g_x_error = true;
  return 0;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;  // 0xRRGGBB, row by row
  std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};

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

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance) return false;
  }
  return true;
}

// The share of pixels that differ visibly (any channel by more than 16); 1 when the sizes differ.
double difference(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) return 1.0;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.px.size(); ++i) {
    if (!near(a.px[i], b.px[i], 16)) ++differing;
  }
  return static_cast<double>(differing) / static_cast<double>(a.px.size());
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

class ScreenReader {
 public:
  explicit ScreenReader(Display* d) : d_(d) {}
  ~ScreenReader() { release(); }

  std::optional<Picture> grab() {
    const int screen = DefaultScreen(d_);
    const int w = DisplayWidth(d_, screen), h = DisplayHeight(d_, screen);
    if (image_ == nullptr) {
      image_ = XShmCreateImage(d_, DefaultVisual(d_, screen), DefaultDepth(d_, screen), ZPixmap,
                               nullptr, &shm_, w, h);
      if (image_ == nullptr) return std::nullopt;
      shm_.shmid = shmget(IPC_PRIVATE, image_->bytes_per_line * image_->height, IPC_CREAT | 0600);
      shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
      shm_.readOnly = False;
      XShmAttach(d_, &shm_);
      XSync(d_, False);
      shmctl(shm_.shmid, IPC_RMID, nullptr);
    }
    if (!XShmGetImage(d_, DefaultRootWindow(d_), image_, 0, 0, AllPlanes)) return std::nullopt;
    Picture p;
    p.width = w;
    p.height = h;
    p.px.resize(static_cast<std::size_t>(w) * h);
    const bool direct = image_->bits_per_pixel == 32 && image_->red_mask == 0xff0000 &&
                        image_->green_mask == 0xff00 && image_->blue_mask == 0xff;
    for (int y = 0; y < h; ++y) {
      const auto* row =
          reinterpret_cast<const std::uint32_t*>(image_->data + y * image_->bytes_per_line);
      for (int x = 0; x < w; ++x) {
        p.px[static_cast<std::size_t>(y) * w + x] =
            (direct ? row[x] : static_cast<std::uint32_t>(XGetPixel(image_, x, y))) & 0xffffff;
      }
    }
    return p;
  }

 private:
  void release() {
    if (image_ == nullptr) return;
    XShmDetach(d_, &shm_);
    XDestroyImage(image_);
    shmdt(shm_.shmaddr);
    image_ = nullptr;
  }

  Display* d_;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
};

std::string window_title(Display* d, Window w) {
  static const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  static const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &items, &after,
                         &data) == Success &&
      data != nullptr) {
    std::string title(reinterpret_cast<char*>(data), items);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  std::string title;
  if (XFetchName(d, w, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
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
  g_x_error = false;
  if (!XGetWindowAttributes(d, w, &a) || g_x_error || a.map_state != IsViewable) return {};
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return {};
  Rect r{std::max(0, x), std::max(0, y), 0, 0};
  r.width = std::min(screen.width, x + a.width) - r.x;
  r.height = std::min(screen.height, y + a.height) - r.y;
  if (r.width < 16 || r.height < 16) return {};
  return r;
}

// Whether the window is shaped down to (next to) nothing, so that the screen shows what lies
// beneath it.
bool shaped_away(Display* d, Window w) {
  Bool bounding = False, clip = False;
  int bx = 0, by = 0, cx = 0, cy = 0;
  unsigned int bw = 0, bh = 0, cw = 0, ch = 0;
  if (!XShapeQueryExtents(d, w, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch)) {
    return false;
  }
  return bounding && bw * bh <= 16;
}

// Whether the keyboard focus is in `w` or a window below it.
bool focused(Display* d, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  while (focus != 0 && focus != PointerRoot) {
    if (focus == w) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, focus, &root, &parent, &children, &n)) return false;
    if (children != nullptr) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

bool save(const Picture& p, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << p.width << " " << p.height << "\n255\n";
  std::vector<unsigned char> rgb(p.px.size() * 3);
  for (std::size_t i = 0; i < p.px.size(); ++i) {
    rgb[i * 3] = (p.px[i] >> 16) & 0xff;
    rgb[i * 3 + 1] = (p.px[i] >> 8) & 0xff;
    rgb[i * 3 + 2] = p.px[i] & 0xff;
  }
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  return static_cast<bool>(out);
}

std::optional<Picture> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  Picture p;
  int max = 0;
  if (!(in >> magic >> p.width >> p.height >> max) || magic != "P6" || max != 255) return {};
  in.get();
  std::vector<unsigned char> rgb(static_cast<std::size_t>(p.width) * p.height * 3);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size())))
    return {};
  p.px.resize(rgb.size() / 3);
  for (std::size_t i = 0; i < p.px.size(); ++i) {
    p.px[i] =
        (std::uint32_t{rgb[i * 3]} << 16) | (std::uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
  }
  return p;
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
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr || !XShmQueryExtension(d)) {
    std::fprintf(stderr, "no X display with MIT-SHM\n");
    return 1;
  }
  XSetErrorHandler(on_x_error);
  if (!root_colour.empty()) {
    XSetWindowBackground(d, DefaultRootWindow(d), std::strtoul(root_colour.c_str(), nullptr, 16));
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
  }
  ScreenReader screen(d);
  const auto before = screen.grab();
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
        pause_ms(2);
        continue;
      }
    }
    const auto full = screen.grab();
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
    Picture picture = crop(*full, *rect);
    const double changed = last ? difference(picture, *last) : 1.0;
    const bool is_new = !last || changed > 0;
    if (is_new) {
      const double from_before = difference(picture, crop(*before, *rect));
      const Plainness plain = plain_areas(picture, reference ? &*reference : nullptr);
      const double diff = reference ? difference(picture, *reference) : 1.0;
      const char* kind = from_before < 0.002 || shaped_away(d, window) ? "before"
                         : plain.share > plain_limit                   ? "plain"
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
