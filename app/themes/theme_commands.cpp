/*
 * Turns theme store calls into command results: a failed install or removal passes the store's
 * error on as the command's error, while the list and the style sheet have no failure path here.
 */
#include "app/themes/theme_commands.h"

namespace vyk::app::themes {

CommandResult theme_list(vyk::themes::Themes& cache) {
  std::vector<vyk::themes::ThemeInfo> infos;
  for (auto& listed : cache.list())
    infos.push_back({std::move(listed.theme.manifest), listed.builtin});
  return record_json(infos);
}

CommandResult theme_css(vyk::themes::Themes& cache, const std::string& id) {
  return json_result(nlohmann::json(cache.css(id)));
}

CommandResult theme_install(vyk::themes::Themes& cache, const std::string& path) {
  auto theme = cache.install(path);
  if (!theme.ok()) return std::move(theme).error();
  // Only the manifest goes into the answer; the rest of the installed theme is dropped here.
  return record_json(vyk::themes::ThemeInfo{std::move(theme.value().manifest), false});
}

CommandResult theme_remove(vyk::themes::Themes& cache, const std::string& id) {
  auto removed = cache.remove(id);
  if (!removed.ok()) return std::move(removed).error();
  return done();
}

}  // namespace vyk::app::themes
