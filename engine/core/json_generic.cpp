#include "engine/core/json_generic.h"

#include <vector>

#include "engine/core/json_events.h"
#include "engine/core/json_value.h"

namespace vyk::json {
namespace {

// Builds the value from the parser's events. The open containers are held by address: each is
// the last element placed in its parent, which takes no other element until it is closed, so the
// address stays valid (an object's members never move).
class GenericBuilder : public EventReader {
 public:
  bool null() override { return place(nullptr) != nullptr; }
  bool boolean(bool b) override { return place(b) != nullptr; }
  bool number_integer(number_integer_t i) override { return place(i) != nullptr; }
  bool number_unsigned(number_unsigned_t u) override { return place(u) != nullptr; }
  bool number_float(number_float_t f, const string_t&) override { return place(f) != nullptr; }
  bool string(string_t& s) override { return place(std::move(s)) != nullptr; }

  bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
  bool end_array() override { return close(); }

  bool done() const { return done_; }
  nlohmann::json take() { return std::move(root_); }

 private:
  nlohmann::json* place(nlohmann::json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      done_ = true;
      return &root_;
    }
    nlohmann::json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    nlohmann::json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  bool open(nlohmann::json container) {
    if (open_.size() >= kMaxDepth) return fail(std::string(kTooDeep));
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<nlohmann::json*> open_;
  std::string key_;
  nlohmann::json root_;
  bool done_ = false;
};

}  // namespace

Result<nlohmann::json, Error> parse_generic(std::string_view text) {
  GenericBuilder builder;
  if (auto r = parse_events(text, builder); !r.ok()) return std::move(r).error();
  if (!builder.done()) return Error("no value", Position{});
  return builder.take();
}

}  // namespace vyk::json
