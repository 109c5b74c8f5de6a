// What reading theme packages costs: the built-in packages are parsed again on every theme list
// (and every style-sheet miss, install and removal), each paying its 2^14 key-derivation rounds.
// Prints the median of a number of runs; not a test.
//
//   build/bin/vyk_themes_bench [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/themes/builtin_packages.h"
#include "engine/themes/theme_file.h"
#include "engine/themes/theme_store.h"

namespace {

template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  int i = 0;
  for (auto package : vyk::themes::builtin_packages()) {
    const double ms = median_ms(runs, [&] {
      if (!vyk::themes::parse_theme_file(package).ok()) std::abort();
    });
    std::printf("parse built-in package %d (%zu bytes, cost %u): %.2f ms\n", i++, package.size(),
                unsigned{package[9]}, ms);
  }
  // An empty data folder: the list is the two built-ins.
  const auto dir = std::filesystem::temp_directory_path() / "vyk-themes-bench-none";
  vyk::themes::Themes themes(
      [&]() -> vyk::Result<std::filesystem::path, std::string> { return dir; });
  std::printf("theme list, no installed themes: %.2f ms\n",
              median_ms(runs, [&] { themes.list(); }));
  return 0;
}
