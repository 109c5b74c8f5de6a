#include "app/entry/launch_arguments.h"

#include <sys/stat.h>

#include "engine/core/text.h"

namespace vyk::app {

namespace {

// White space, then double quotes, from both ends; the inner text stays as it is.
std::string trim_argument(std::string_view argument) {
  const std::string valid = utf8_lossy(argument);
  std::string_view text = trim_unicode_whitespace(valid);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

// A file manager that hands over addresses rather than paths gives "file://", a host (empty or
// "localhost": this machine) and the folder's path percent-encoded. Anything else, an address of
// another machine or one that decodes to a NUL byte, stays as it was given.
std::string local_path_of(std::string text) {
  constexpr std::string_view kScheme = "file://";
  if (!ascii_istarts_with(text, kScheme)) return text;
  const std::string_view rest = std::string_view(text).substr(kScheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return text;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !ascii_iequals(host, "localhost")) return text;
  std::string path = percent_decode(rest.substr(slash));
  if (path.find('\0') != std::string::npos) return text;
  return utf8_lossy(path);
}

}  // namespace

bool is_host_mode_argument(std::string_view argument, std::string_view firefox_extension_id) {
  return argument.starts_with("chrome-extension://") || argument == "--native-messaging-host" ||
         (!firefox_extension_id.empty() && argument == firefox_extension_id);
}

std::optional<std::string> find_add_here_dir(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != kAddHereOption) continue;
    if (i + 1 >= args.size()) return std::nullopt;
    std::string folder = local_path_of(trim_argument(args[i + 1]));
    if (folder.empty()) return std::nullopt;
    return folder;
  }
  return std::nullopt;
}

std::optional<std::string> find_theme_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string candidate = trim_argument(args[i]);
    if (candidate.empty() || !ascii_lower(candidate).ends_with(".vyk")) continue;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    return candidate;
  }
  return std::nullopt;
}

}  // namespace vyk::app
