/*
 * Holds back a starting page's events until the page listens to their name. keep() takes an event
 * only while a page starts and its name is unheard, and otherwise leaves it to the caller;
 * listens() marks the name heard and empties its backlog.
 */
#include "app/shell/kept_events.h"

#include <string_view>

namespace vyk::app::shell {

namespace {

bool is_progress(std::string_view payload_json) {
  return payload_json.starts_with(R"({"type":"progress")");
}

}  // namespace

void KeptEvents::start() {
  keeping_ = true;
  heard_.clear();
}

void KeptEvents::stop() {
  keeping_ = false;
  unheard_.clear();
}

bool KeptEvents::keep(const std::string& event, std::string payload_json) {
  if (!keeping_ || heard_.contains(event)) return false;
  // Erasing comes before the size check, so with 256 events kept a newer progress event uses the
  // room of its predecessor instead of pushing out the oldest.
  if (is_progress(payload_json)) {
    std::erase_if(unheard_, [&](const auto& kept) {
      return kept.first == event && is_progress(kept.second);
    });
  }
  if (unheard_.size() == kMostUnheard) unheard_.pop_front();
  unheard_.emplace_back(event, std::move(payload_json));
  return true;
}

std::vector<std::string> KeptEvents::listens(const std::string& event) {
  std::vector<std::string> kept;
  if (!keeping_ || !heard_.insert(event).second) return kept;
  std::deque<std::pair<std::string, std::string>> rest;
  for (auto& [name, payload] : unheard_) {
    if (name == event) {
      kept.push_back(std::move(payload));
    } else {
      rest.emplace_back(std::move(name), std::move(payload));
    }
  }
  unheard_ = std::move(rest);
  return kept;
}

}  // namespace vyk::app::shell
