#include "engine/records/queue.h"

namespace vyk {
namespace {

constexpr std::array<std::string_view, 5> kActionNames = {"none", "exit", "shutdown", "sleep",
                                                          "hibernate"};
constexpr std::array<std::string_view, 5> kActionLogNames = {"None", "Exit", "Shutdown", "Sleep",
                                                             "Hibernate"};

}  // namespace

std::string_view to_string(PostAction action) {
  return kActionNames[static_cast<std::size_t>(action)];
}

std::string_view log_name(PostAction action) {
  return kActionLogNames[static_cast<std::size_t>(action)];
}

std::optional<std::size_t> post_action_index(std::string_view text) {
  for (std::size_t i = 0; i < kActionNames.size(); ++i) {
    if (kActionNames[i] == text) return i;
  }
  return std::nullopt;
}

std::optional<PostAction> parse_post_action(std::string_view text) {
  if (auto i = post_action_index(text)) return static_cast<PostAction>(*i);
  return std::nullopt;
}

}  // namespace vyk
