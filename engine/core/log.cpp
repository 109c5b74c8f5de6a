#include "engine/core/log.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace vyk::log {
namespace {

struct Logging {
  // Every logger writes into this one sink, so sinks can be added for all loggers at once.
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::mutex mutex;  // guards creation of loggers
  bool silenced = false;
};

Logging& logging() {
  static Logging l;
  return l;
}

std::once_flag g_init;

spdlog::color_mode color_mode_from_env() {
  const char* v = std::getenv("VYK_LOG_STYLE");
  const std::string style = v ? v : "auto";
  if (style == "always") return spdlog::color_mode::always;
  if (style == "never") return spdlog::color_mode::never;
  return spdlog::color_mode::automatic;
}

void do_init() {
  auto& l = logging();
  auto err = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(color_mode_from_env());
  l.fanout->add_sink(err);
  // Set on the registry, which hands its formatter to every logger it initialises.
  spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v", spdlog::pattern_time_type::utc);
  const char* filter = std::getenv("VYK_LOG");
  // load_levels takes "level" for all and "name=level" entries; unknown levels are ignored.
  spdlog::cfg::helpers::load_levels(filter && *filter ? filter : "info");
}

}  // namespace

void init() { std::call_once(g_init, do_init); }

void silence() {
  init();
  std::lock_guard lock(logging().mutex);
  logging().silenced = true;
  spdlog::set_level(spdlog::level::off);
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& lg) { lg->set_level(spdlog::level::off); });
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  init();
  const std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto& l = logging();
  std::lock_guard lock(l.mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, l.fanout);
  // Applies the level configured for this name (or the default) from the filter.
  spdlog::initialize_logger(logger);
  if (l.silenced) logger->set_level(spdlog::level::off);
  logger->flush_on(spdlog::level::warn);
  return logger;
}

void add_sink(spdlog::sink_ptr sink) {
  init();
  logging().fanout->add_sink(std::move(sink));
}

void remove_sink(const spdlog::sink_ptr& sink) { logging().fanout->remove_sink(sink); }

}  // namespace vyk::log
