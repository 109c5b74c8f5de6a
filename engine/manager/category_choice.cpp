/*
 * Picks a download's category from its address or file name, and the folder for a category.
 * category_for returns a name, which save_dir_for looks up again in the settings; a name not found
 * there, "General" included, falls back to the download folder.
 */
#include "engine/manager/category_choice.h"

#include <filesystem>

#include "engine/core/text.h"
#include "engine/transfer/url.h"

namespace vyk {

namespace {

// A site entry as it is compared: trimmed, without any number of leading "*.", lower case.
std::string site_key(std::string_view entry) {
  std::string_view s = trim_unicode_whitespace(entry);
  while (s.substr(0, 2) == "*.") s.remove_prefix(2);
  return ascii_lower(s);
}

// The dot check keeps matches on label borders: "example.com" takes "cdn.example.com" but not
// "myexample.com". An entry of just "*." becomes empty and matches nothing.
bool host_matches(std::string_view host, std::string_view site) {
  if (site.empty()) return false;
  if (host == site) return true;
  return host.size() > site.size() && host.ends_with(site) &&
         host[host.size() - site.size() - 1] == '.';
}

}  // namespace

std::string category_for(const std::vector<Category>& categories, std::string_view file_name,
                         std::string_view url) {
  if (const auto host = url_host(url)) {
    for (const auto& category : categories) {
      for (const auto& entry : category.sites) {
        if (host_matches(*host, site_key(entry))) return category.name;
      }
    }
  }
  // Only the last extension counts: "a.tar.gz" is looked up as "gz".
  const std::size_t dot = file_name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = file_name.substr(dot + 1);
    for (const auto& category : categories) {
      for (const auto& entry : category.extensions) {
        std::string_view e = entry;
        while (!e.empty() && e.front() == '.') e.remove_prefix(1);
        if (ascii_iequals(e, extension)) return category.name;
      }
    }
  }
  return "General";
}

std::string save_dir_for(const Settings& settings, std::string_view category) {
  for (const auto& c : settings.categories) {
    if (c.name != category) continue;
    // Checked before joining, because joining an absolute path would discard download_dir
    // altogether.
    if (!c.sub_dir.empty() && settings.organize_by_category && sub_dir_stays_inside(c.sub_dir)) {
      return (std::filesystem::path(settings.download_dir) / c.sub_dir).string();
    }
    break;
  }
  return settings.download_dir;
}

}  // namespace vyk
