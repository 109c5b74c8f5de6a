#include "app/themes/theme_commands.h"

namespace vyk::app::themes {

CommandResult theme_list(vyk::themes::Themes& cache) {
  auto infos = nlohmann::json::array();
  for (const auto& listed : cache.list()) {
    infos.push_back(vyk::themes::theme_info(listed.theme.manifest, listed.builtin));
  }
  return json_result(infos);
}

CommandResult theme_css(vyk::themes::Themes& cache, const std::string& id) {
  return json_result(nlohmann::json(cache.css(id)));
}

CommandResult theme_install(vyk::themes::Themes& cache, const std::string& path) {
  auto theme = cache.install(path);
  if (!theme.ok()) return std::move(theme).error();
  return json_result(vyk::themes::theme_info(theme.value().manifest, false));
}

CommandResult theme_remove(vyk::themes::Themes& cache, const std::string& id) {
  auto removed = cache.remove(id);
  if (!removed.ok()) return std::move(removed).error();
  return done();
}

}  // namespace vyk::app::themes
