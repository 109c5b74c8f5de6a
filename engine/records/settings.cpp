/*
 * Converts the settings record to and from JSON and maps theme modes to their names. Both ways of
 * reading, from text and from a value the shell has parsed, end in the one read_json, so they
 * follow the same rules for missing keys. Writing has one key list too, laid out either compact or
 * pretty. Values pass through as they stand, with no limits applied here. A new setting needs its
 * member in Settings, a line in write_json and a line in read_json.
 */
#include "engine/records/settings.h"

#include <array>

#include "engine/core/json_read.h"
#include "engine/core/json_write.h"
#include "platform/known_folders.h"

namespace vyk {
namespace {

constexpr const auto& kThemeModeNames = json::EnumNames<ThemeMode>::names;

}  // namespace

// The mode indexes the table unchecked, so it must be a real enumerator.
std::string_view to_string(ThemeMode mode) {
  return kThemeModeNames[static_cast<std::size_t>(mode)];
}

// Matches whole names with case, and the position found is the enumerator's value: "light" stands
// at 1 and gives ThemeMode::Light, while "Light" gives none.
std::optional<ThemeMode> parse_theme_mode(std::string_view text) {
  for (std::size_t i = 0; i < kThemeModeNames.size(); ++i) {
    if (kThemeModeNames[i] == text) return static_cast<ThemeMode>(i);
  }
  return std::nullopt;
}

// Called by the initialiser of Settings::download_dir, so it runs whenever a Settings is made
// without a folder given, also when a file read afterwards replaces the value.
std::string default_download_dir() {
  return platform::default_download_dir();
}

// The header promises the keys in declaration order, so a new one goes where its member stands in
// Settings.
void write_json(json::Writer& w, const Settings& s) {
  w.begin_object();
  w.field("download_dir", s.download_dir);
  w.field("max_connections", s.max_connections);
  w.field("max_concurrent", s.max_concurrent);
  w.field("speed_limit_kib", s.speed_limit_kib);
  w.field("speed_limiter_kib", s.speed_limiter_kib);
  w.field("min_segment_kib", s.min_segment_kib);
  w.field("max_retries", s.max_retries);
  w.field("read_timeout_secs", s.read_timeout_secs);
  w.field("user_agent", s.user_agent);
  w.field("theme", s.theme);
  w.field("skin", s.skin);
  w.field("ui_theme", s.ui_theme);
  w.field("widget_on_start", s.widget_on_start);
  w.field("widget_graph", s.widget_graph);
  w.field("widget_autoclose", s.widget_autoclose);
  w.field("widget_on_top", s.widget_on_top);
  w.field("phone_theme_migrated", s.phone_theme_migrated);
  w.field("browser_panel", s.browser_panel);
  w.field("categories", s.categories);
  w.field("resume_on_start", s.resume_on_start);
  w.field("language", s.language);
  w.field("font", s.font);
  w.field("show_disk_widget", s.show_disk_widget);
  w.field("close_to_tray", s.close_to_tray);
  w.field("organize_by_category", s.organize_by_category);
  w.field("notifications", s.notifications);
  w.field("animations", s.animations);
  w.field("anim_speed", s.anim_speed);
  w.field("anim_style", s.anim_style);
  w.field("browser_icon", s.browser_icon);
  w.field("browser_home", s.browser_home);
  w.field("app_icon", s.app_icon);
  w.field("last_seen_version", s.last_seen_version);
  w.field("onboarded", s.onboarded);
  w.field("shell_menu", s.shell_menu);
  w.end_object();
}

std::string serialize_settings(const Settings& s, bool pretty) {
  return json::to_json(s, pretty ? json::Layout::Pretty : json::Layout::Compact);
}

Result<void, json::Error> read_json(const json::Value& v, Settings& out) {
  // Fields not given keep the defaults the caller's record was made with.
  json::RecordReader r("struct Settings");
  // Each key must be spelt as write_json spells it. As none is required, a mismatch would not fail
  // the read: the setting would fall back to its default on the next load. Given only {"theme":
  // "light"}, the theme changes and max_connections stays at 16.
  r.optional("download_dir", out.download_dir)
      .optional("max_connections", out.max_connections)
      .optional("max_concurrent", out.max_concurrent)
      .optional("speed_limit_kib", out.speed_limit_kib)
      .optional("speed_limiter_kib", out.speed_limiter_kib)
      .optional("min_segment_kib", out.min_segment_kib)
      .optional("max_retries", out.max_retries)
      .optional("read_timeout_secs", out.read_timeout_secs)
      .optional("user_agent", out.user_agent)
      .optional("theme", out.theme)
      .optional("skin", out.skin)
      .optional("ui_theme", out.ui_theme)
      .optional("widget_on_start", out.widget_on_start)
      .optional("widget_graph", out.widget_graph)
      .optional("widget_autoclose", out.widget_autoclose)
      .optional("widget_on_top", out.widget_on_top)
      .optional("phone_theme_migrated", out.phone_theme_migrated)
      .optional("browser_panel", out.browser_panel)
      .optional("categories", out.categories)
      .optional("resume_on_start", out.resume_on_start)
      .optional("language", out.language)
      .optional("font", out.font)
      .optional("show_disk_widget", out.show_disk_widget)
      .optional("close_to_tray", out.close_to_tray)
      .optional("organize_by_category", out.organize_by_category)
      .optional("notifications", out.notifications)
      .optional("animations", out.animations)
      .optional("anim_speed", out.anim_speed)
      .optional("anim_style", out.anim_style)
      .optional("browser_icon", out.browser_icon)
      .optional("browser_home", out.browser_home)
      .optional("app_icon", out.app_icon)
      .optional("last_seen_version", out.last_seen_version)
      .optional("onboarded", out.onboarded)
      .optional("shell_menu", out.shell_menu);
  return r.read(v);
}

Result<Settings, json::Error> read_settings(std::string_view text) {
  return json::read_text<Settings>(text);
}

// Converts the shell's value to the engine's own JSON type first, so that read_json serves this
// route as well.
Result<Settings, json::Error> read_settings_arg(const nlohmann::json& value) {
  return json::read_as<Settings>(json::from_nlohmann(value));
}

}  // namespace vyk
