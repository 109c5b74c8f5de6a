#pragma once
// A theme as the reader hands it out: the manifest and the style sheet, both already validated.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/json_read.h"

namespace vyk::themes {

// The main window's size while the theme is chosen, in logical pixels.
struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;

  bool operator==(const WindowSize&) const = default;
};

// The package's description of itself. Only `id` and `name` are checked (validate.h); the rest
// is shown to the user as it stands.
struct Manifest {
  std::string id;
  std::string name;
  std::string name_fa;
  std::string version;
  std::string author;
  std::string description;
  std::string description_fa;
  std::vector<std::string> swatch;  // colours the gallery paints the theme's thumbnail with
  std::optional<WindowSize> window;

  bool operator==(const Manifest&) const = default;
};

struct Theme {
  Manifest manifest;
  std::string css;  // empty when the package has no style sheet

  bool operator==(const Theme&) const = default;
};

json::ReadResult read_json(const json::Value& v, WindowSize& out);
json::ReadResult read_json(const json::Value& v, Manifest& out);

// Reads a manifest record: exactly one JSON value. The error is the reader's message followed by
// " at line {} column {}" where the reader knows the position.
Result<Manifest, std::string> read_manifest(std::string_view text);

}  // namespace vyk::themes
