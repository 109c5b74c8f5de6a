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

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void pause_ms(int ms) {
  timespec ts{0, ms * 1'000'000L};
  nanosleep(&ts, nullptr);
}

// A window that goes away between finding and reading it is an error X reports asynchronously;
// note it and look again instead of ending the process.
bool g_x_error = false;
int on_x_error(Display*, XErrorEvent*) {
  g_x_error = true;
  return 0;
}

struct Frame {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // width * height * 3
};

std::string window_title(Display* d, Window w) {
  static const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  static const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &items, &after,
                         &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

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

class Grabber {
 public:
  explicit Grabber(Display* d) : d_(d) {}
  ~Grabber() { release(); }

  // The window's picture now as the screen shows it, or none when it cannot be read (resized,
  // gone, off screen). Read from the root window: the web view draws into windows of its own,
  // whose depth may differ from the top-level's, and only the screen holds them all.
  std::optional<Frame> grab(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) return std::nullopt;
    const Window root = DefaultRootWindow(d_);
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d_, w, root, 0, 0, &x, &y, &child)) return std::nullopt;
    const int screen_w = DisplayWidth(d_, DefaultScreen(d_));
    const int screen_h = DisplayHeight(d_, DefaultScreen(d_));
    if (x < 0 || y < 0 || x + a.width > screen_w || y + a.height > screen_h) return std::nullopt;
    if (image_ == nullptr || image_->width != a.width || image_->height != a.height) {
      release();
      image_ = XShmCreateImage(d_, DefaultVisual(d_, DefaultScreen(d_)),
                               DefaultDepth(d_, DefaultScreen(d_)), ZPixmap, nullptr, &shm_,
                               a.width, a.height);
      if (image_ == nullptr) return std::nullopt;
      shm_.shmid = shmget(IPC_PRIVATE, image_->bytes_per_line * image_->height, IPC_CREAT | 0600);
      shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
      shm_.readOnly = False;
      XShmAttach(d_, &shm_);
      XSync(d_, False);
      shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    }
    g_x_error = false;
    if (!XShmGetImage(d_, root, image_, x, y, AllPlanes)) return std::nullopt;
    XSync(d_, False);
    if (g_x_error) return std::nullopt;
    Frame f;
    f.width = image_->width;
    f.height = image_->height;
    f.rgb.resize(static_cast<std::size_t>(f.width) * f.height * 3);
    // The usual 24-bit visual keeps 32-bit pixels in the machine's order: read them directly.
    const bool direct = image_->bits_per_pixel == 32 && image_->red_mask == 0xff0000 &&
                        image_->green_mask == 0xff00 && image_->blue_mask == 0xff;
    for (int y = 0; y < f.height; ++y) {
      const auto* row =
          reinterpret_cast<const std::uint32_t*>(image_->data + y * image_->bytes_per_line);
      for (int x = 0; x < f.width; ++x) {
        const unsigned long p = direct ? row[x] : XGetPixel(image_, x, y);
        unsigned char* out = &f.rgb[(static_cast<std::size_t>(y) * f.width + x) * 3];
        out[0] = (p >> 16) & 0xff;
        out[1] = (p >> 8) & 0xff;
        out[2] = p & 0xff;
      }
    }
    return f;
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

// The share of pixels that differ visibly (any channel by more than 16); 1 when the sizes differ.
double difference(const Frame& a, const Frame& b) {
  if (a.width != b.width || a.height != b.height) return 1.0;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.rgb.size(); i += 3) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int{a.rgb[i + c]} - int{b.rgb[i + c]}) > 16) {
        ++differing;
        break;
      }
    }
  }
  return static_cast<double>(differing) / (static_cast<double>(a.width) * a.height);
}

// One colour all over: the window's own background before the web view has drawn anything.
bool blank(const Frame& f) {
  for (std::size_t i = 3; i < f.rgb.size(); ++i) {
    if (f.rgb[i] != f.rgb[i % 3]) return false;
  }
  return true;
}

bool save(const Frame& f, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << f.width << " " << f.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(f.rgb.data()),
            static_cast<std::streamsize>(f.rgb.size()));
  return static_cast<bool>(out);
}

std::optional<Frame> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  Frame f;
  int max = 0;
  if (!(in >> magic >> f.width >> f.height >> max) || magic != "P6" || max != 255) return {};
  in.get();
  f.rgb.resize(static_cast<std::size_t>(f.width) * f.height * 3);
  if (!in.read(reinterpret_cast<char*>(f.rgb.data()), static_cast<std::streamsize>(f.rgb.size())))
    return {};
  return f;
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

  std::optional<Frame> reference;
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
  Grabber grabber(d);
  std::printf("ready\n");
  std::fflush(stdout);

  const double deadline = now() + timeout_ms / 1000.0;
  Window window = 0;
  std::optional<Frame> last;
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
    std::optional<Frame> frame;
    if (window != 0 && !(frame = grabber.grab(window))) window = 0;  // look for it again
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
