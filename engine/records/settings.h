#pragma once
// Every setting of the engine and the application, read and written whole.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/core/json_fwd.h"
#include "engine/core/result.h"
#include "engine/core/version.h"
#include "engine/records/category.h"

namespace vyk {

// In the order of the enumeration; the JSON form is the lower-case name.
enum class ThemeMode : std::uint8_t {
  Dark,
  Light,
  System,
};

template <>
struct json::EnumNames<ThemeMode> {
  static constexpr std::array<std::string_view, 3> names = {"dark", "light", "system"};
};

std::string_view to_string(ThemeMode mode);
std::optional<ThemeMode> parse_theme_mode(std::string_view text);

// USERPROFILE, else HOME, else ".", joined with "Downloads" and "Vyk" (read from the
// environment on every call).
std::string default_download_dir();

// A default-constructed Settings is the default record: the members below carry every default,
// the download folder read from the environment at that moment. No field is clamped here; the
// limits (0 counts as 1, at most 64, ...) are applied where a value is used.
struct Settings {
  std::string download_dir = default_download_dir();
  std::uint32_t max_connections = 16;
  // Downloads started directly that may run at once; 0 means no limit.
  std::uint32_t max_concurrent = 1;
  // KiB per second; 0 means no limit.
  std::uint64_t speed_limit_kib = 0;
  // The limit the tray's limiter item switches on.
  std::uint64_t speed_limiter_kib = 1024;
  std::uint64_t min_segment_kib = 512;
  std::uint32_t max_retries = 30;
  std::uint64_t read_timeout_secs = 30;
  std::string user_agent = std::string(kDefaultUserAgent);
  ThemeMode theme = ThemeMode::Dark;
  std::string skin = "default";
  std::string ui_theme = "carbon";
  bool widget_on_start = true;
  bool widget_graph = true;
  bool widget_autoclose = true;
  bool widget_on_top = false;
  bool phone_theme_migrated = true;
  bool browser_panel = true;
  std::vector<Category> categories = builtin_categories();
  bool resume_on_start = true;
  std::string language = "en";
  std::string font = "auto";
  bool show_disk_widget = false;
  bool close_to_tray = true;
  bool organize_by_category = true;
  bool notifications = true;
  bool animations = true;
  std::string anim_speed = "normal";
  std::string anim_style = "scale";
  bool browser_icon = true;
  std::string browser_home = "https://duckduckgo.com/";
  // 1 to 8; other values show icon 1.
  std::uint32_t app_icon = 1;
  std::string last_seen_version;
  bool onboarded = false;
  bool shell_menu = true;

  // The default record (the same as a default-constructed one).
  static Settings defaults() { return Settings{}; }

  bool operator==(const Settings&) const = default;
};

// JSON form: all 35 keys in declaration order, compact for the pages or pretty for settings.json.
void write_json(json::Writer& w, const Settings& s);
std::string serialize_settings(const Settings& s, bool pretty);

// Reading: an object (or the positional array of the 35 values); a missing key takes its value
// from the default record, unknown keys are dropped, no key may be null.
Result<void, json::Error> read_json(const json::Value& v, Settings& out);
// From the text of settings.json.
Result<Settings, json::Error> read_settings(std::string_view text);
// From a command argument the application shell has already parsed.
Result<Settings, json::Error> read_settings_arg(const nlohmann::json& value);

}  // namespace vyk
