/*
 * Turns the X screen into pictures and compares, stores and loads them, next to the clock and X
 * error helpers the watchers' loops use. open_display() comes first: it checks for the MIT-SHM
 * that ScreenReader::read() needs and installs the handler behind the one error flag. Pictures
 * from the screen and from load() have the same pixel layout, so difference() takes either.
 */
#include "x11_screen.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace vyk::bench {

namespace {

bool g_x_error = false;

// Xlib calls this while it reads from the server, so an error of a one-way request shows in the
// flag only after a round trip such as XSync.
int on_x_error(Display*, XErrorEvent*) {
  g_x_error = true;
  return 0;
}

}  // namespace

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void pause_ms(int ms) {
  // Split because nanosleep refuses a billion nanoseconds or more: 1500 ms becomes 1 s and
  // 500,000,000 ns.
  timespec ts{ms / 1000, (ms % 1000) * 1'000'000L};
  nanosleep(&ts, nullptr);
}

Display* open_display() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr || !XShmQueryExtension(d)) {
    std::fprintf(stderr, "no X display with MIT-SHM\n");
    return nullptr;
  }
  XSetErrorHandler(on_x_error);
  return d;
}

void forget_x_error() {
  g_x_error = false;
}

bool x_error_seen() {
  return g_x_error;
}

std::string window_title(Display* d, Window w) {
  static const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  static const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length counts 32-bit units, so at most 4096 bytes of a title are taken.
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

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    // Blue, green, then red, as signed ints so that a negative step does not wrap: 0x102030 and
    // 0x102040 are near at tolerance 16, not at 15.
    if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance) return false;
  }
  return true;
}

double difference(const Picture& a, const Picture& b) {
  // Also keeps b.px[i] in range below.
  if (a.width != b.width || a.height != b.height) return 1.0;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.px.size(); ++i) {
    if (!near(a.px[i], b.px[i], 16)) ++differing;
  }
  return static_cast<double>(differing) / static_cast<double>(a.px.size());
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
  // A failed open shows here too, since the stream stays failed through the writes.
  return static_cast<bool>(out);
}

std::optional<Picture> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  Picture p;
  int max = 0;
  if (!(in >> magic >> p.width >> p.height >> max) || magic != "P6" || max != 255) return {};
  // Skips the single whitespace byte after 255; left in, it would shift every channel by one.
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

std::optional<Picture> ScreenReader::read(int x, int y, int width, int height) {
  const int screen = DefaultScreen(d_);
  // Image and segment fit one size only, so another size rebuilds both.
  if (image_ == nullptr || image_->width != width || image_->height != height) {
    release();
    image_ = XShmCreateImage(d_, DefaultVisual(d_, screen), DefaultDepth(d_, screen), ZPixmap,
                             nullptr, &shm_, width, height);
    if (image_ == nullptr) return std::nullopt;
    shm_.shmid = shmget(IPC_PRIVATE, image_->bytes_per_line * image_->height, IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(d_, &shm_);
    // The server must have attached before the segment is marked for removal, as a marked one may
    // refuse new attaches.
    XSync(d_, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
  }
  if (!XShmGetImage(d_, DefaultRootWindow(d_), image_, x, y, AllPlanes)) return std::nullopt;
  Picture p;
  p.width = width;
  p.height = height;
  p.px.resize(static_cast<std::size_t>(width) * height);
  // The usual 24-bit visual keeps 32-bit pixels in the machine's order: read them directly.
  const bool direct = image_->bits_per_pixel == 32 && image_->red_mask == 0xff0000 &&
                      image_->green_mask == 0xff00 && image_->blue_mask == 0xff;
  for (int row_y = 0; row_y < height; ++row_y) {
    // Rows lie bytes_per_line apart, which padding can make more than width * 4.
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(image_->data + row_y * image_->bytes_per_line);
    for (int col = 0; col < width; ++col) {
      // The mask clears the unused top byte, so equal colours are equal numbers.
      p.px[static_cast<std::size_t>(row_y) * width + col] =
          (direct ? row[col] : static_cast<std::uint32_t>(XGetPixel(image_, col, row_y))) &
          0xffffff;
    }
  }
  return p;
}

void ScreenReader::release() {
  if (image_ == nullptr) return;
  XShmDetach(d_, &shm_);
  XDestroyImage(image_);
  // Uses shm_'s own pointer, as image_ is already destroyed; d_ must still be open for the detach
  // above.
  shmdt(shm_.shmaddr);
  image_ = nullptr;
}

}  // namespace vyk::bench
