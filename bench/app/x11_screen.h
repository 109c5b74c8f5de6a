// What the two window watchers share: the clock they print, X errors noted instead of fatal, a
// window's title, and pictures of the screen read through MIT-SHM, compared and kept as PPM files.
//
// A picture holds 0xRRGGBB pixels row by row, whatever the display's visual; a PPM file is its
// bytes red, green, blue. Everything here runs on the watcher's one thread.

#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vyk::bench {

// CLOCK_MONOTONIC seconds (Python's time.monotonic()), so that a caller can subtract its own times.
double now();
void pause_ms(int ms);

// The display DISPLAY names, when it has MIT-SHM; else none, after saying so on standard error.
// A window that goes away between finding and reading it is an error X reports asynchronously:
// on this display such an error only sets a flag (cleared by forget_x_error()) instead of ending
// the process.
Display* open_display();
void forget_x_error();
bool x_error_seen();

// _NET_WM_NAME, else WM_NAME; empty when the window has neither.
std::string window_title(Display* d, Window w);

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;  // 0xRRGGBB, row by row
  std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};

// Whether no channel of a and b differs by more than `tolerance`.
bool near(std::uint32_t a, std::uint32_t b, int tolerance);

// The share of pixels that differ visibly (any channel by more than 16); 1 when the sizes differ.
double difference(const Picture& a, const Picture& b);

bool save(const Picture& p, const std::string& path);
std::optional<Picture> load(const std::string& path);

// Reads rectangles of the root window, which holds what the screen shows (windows of other depths
// drawn into a top-level one included). The shared segment is kept while the size stays the same.
class ScreenReader {
 public:
  explicit ScreenReader(Display* d) : d_(d) {}
  ~ScreenReader() { release(); }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // The rectangle, which must lie on the screen; none when X cannot give it.
  std::optional<Picture> read(int x, int y, int width, int height);

 private:
  void release();

  Display* d_;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
};

}  // namespace vyk::bench
