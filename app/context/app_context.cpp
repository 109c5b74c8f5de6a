/*
 * Builds the pages' content security policy and decides by label which windows may use the bridge.
 */
#include "app/context/app_context.h"

namespace vyk::app {

std::string content_security_policy(const std::vector<std::string_view>& script_hashes) {
  std::string scripts;
  for (auto source : script_hashes) {
    if (!scripts.empty()) scripts += ' ';
    scripts += source;
  }
  // With no hashes the directive still needs a source, and 'none' blocks every script.
  if (scripts.empty()) scripts = "'none'";
  return "default-src 'self'; img-src 'self' data: " + std::string(kPageScheme) +
         ":; style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'none'; "
         "script-src " +
         scripts;
}

bool window_label_allowed(std::string_view label) {
  if (label == "main") return true;
  // "dlg-add-3" passes by its prefix; "main-2" fails, since "main" must match whole.
  for (std::string_view prefix : {"dlg-", "props-", "widget-"}) {
    if (label.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace vyk::app
