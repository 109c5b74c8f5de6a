/*
 * Builds readers as closures that each own a copy of their key, so one reader can serve many
 * requests. Those that take a key look it up through `detail::find` and then decide what absence,
 * null or a wrong type means, returning an `ArgError` for bad input. The window and token readers
 * copy straight from the `ArgSource`.
 */
#include "app/commands/command_args.h"

#include <fmt/format.h>

namespace vyk::app {

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view message) {
  return fmt::format("invalid argument `{}` of command `{}`: {}", key, command, message);
}

namespace arg {

const nlohmann::json* detail::find(const nlohmann::json& args, std::string_view key) {
  // Arguments that are an array or a plain value count as having no keys, so a required reader
  // answers "missing value". The pointer returned below points into `args` and must not outlive
  // it.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

Arg<std::vector<HeaderPair>> pairs_or_null(std::string key) {
  return {key, [key](const ArgSource& s) -> Result<std::vector<HeaderPair>, ArgError> {
            const nlohmann::json* v = detail::find(s.args, key);
            // Null has to be caught here, before the strict conversion to a list.
            if (!v || v->is_null()) return std::vector<HeaderPair>{};
            return detail::convert<std::vector<HeaderPair>>(*v);
          }};
}

Arg<std::map<std::string, std::string>> text_map(std::string key) {
  using Map = std::map<std::string, std::string>;
  return {key, [key](const ArgSource& s) -> Result<Map, ArgError> {
            const nlohmann::json* v = detail::find(s.args, key);
            // Only absence ends here; an explicit null goes on and fails the object check below.
            if (!v) return ArgError{"missing value"};
            const json::Value value = json::from_nlohmann(*v);
            if (value.kind() != json::Value::Kind::Object) {
              return ArgError{json::invalid_type(value, "a map of strings").to_string()};
            }
            Map out;
            for (const auto& m : value.members()) {
              if (m.value.kind() != json::Value::Kind::String) {
                auto e = json::invalid_type(m.value, "a string");
                // `in_field` puts the entry's key into the message: {"a": 1} is refused with "a"
                // named, and no partial map is returned.
                return ArgError{e.in_field(m.key).to_string()};
              }
              out[m.key] = m.value.as_string();
            }
            return out;
          }};
}

Arg<nlohmann::json> any(std::string key) {
  return {key, [key](const ArgSource& s) -> Result<nlohmann::json, ArgError> {
            const nlohmann::json* v = detail::find(s.args, key);
            return v ? *v : nlohmann::json(nullptr);
          }};
}

Arg<std::string> window() {
  return {"", [](const ArgSource& s) -> Result<std::string, ArgError> { return s.window; }};
}

Arg<CancellationToken> stop_token() {
  return {"", [](const ArgSource& s) -> Result<CancellationToken, ArgError> { return s.stop; }};
}

}  // namespace arg
}  // namespace vyk::app
