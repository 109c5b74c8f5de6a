/*
 * Matches a parsed value against a table of field readers, by key for an object and by index for
 * an array, so the order of the table is part of the format. Reading stops at the first fault, and
 * each enclosing record adds its key or index to the error's path on the way out. Fields are
 * written straight into the caller's record, so those read before a fault keep their new values.
 */
#include "engine/core/json_read.h"

namespace vyk::json {

Error invalid_type(const Value& v, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", v.describe(), expected), v.position());
}

Error invalid_value(const Value& v, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", v.describe(), expected), v.position());
}

Error invalid_length(const Value& v, std::size_t n, std::string_view expected) {
  return Error(fmt::format("invalid length {}, expected {}", n, expected), v.position());
}

Error unknown_variant(const Value& v, std::span<const std::string_view> names) {
  std::string list;
  for (const auto& n : names) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", n);
  }
  // The list is built before this check because both messages quote it.
  if (v.kind() != Value::Kind::String) return invalid_type(v, "one of " + list);
  return Error(fmt::format("unknown variant `{}`, expected one of {}", v.as_string(), list),
               v.position());
}

ReadResult RecordReader::read(const Value& v) const {
  if (v.kind() == Value::Kind::Object) {
    std::vector<bool> seen(fields_.size(), false);
    for (const auto& m : v.members()) {
      std::size_t i = 0;
      while (i < fields_.size() && fields_[i].key != m.key) ++i;
      // Tested before the duplicate check, so an unknown or ignored key may repeat.
      if (i == fields_.size() || fields_[i].presence == Presence::Ignored) continue;
      if (seen[i]) return Error(fmt::format("duplicate field `{}`", m.key), m.key_position);
      seen[i] = true;
      auto r = fields_[i].read(m.value);
      if (!r.ok()) return std::move(r.error().in_field(m.key));
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen[i] && fields_[i].presence == Presence::Required) {
        return Error(fmt::format("missing field `{}`", fields_[i].key), v.position());
      }
    }
    return {};
  }
  if (v.kind() == Value::Kind::Array) {
    const auto& items = v.items();
    const auto expected = fmt::format("{} with {} elements", expecting_, fields_.size());
    // A short array passes if its missing tail holds no required field: with three fields, the
    // last optional, two elements pass but one fails.
    if (items.size() > fields_.size()) return invalid_length(v, items.size(), expected);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i >= items.size()) {
        if (fields_[i].presence == Presence::Required) {
          return invalid_length(v, items.size(), expected);
        }
        continue;
      }
      if (fields_[i].presence == Presence::Ignored) continue;
      auto r = fields_[i].read(items[i]);
      if (!r.ok()) return std::move(r.error().in_element(i));
    }
    return {};
  }
  return invalid_type(v, expecting_);
}

}  // namespace vyk::json
