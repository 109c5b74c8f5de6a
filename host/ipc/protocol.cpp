#include "host/ipc/protocol.h"

#include <string.h>
#include <array>

#include <fmt/format.h>

#include "engine/core/json_value.h"
#include "engine/core/json_write.h"
#include "engine/core/version.h"

namespace vyk::ipc {
namespace {

constexpr std::array<std::string_view, 7> kKinds = {"ping",  "show",     "settings",     "add",
                                                    "batch", "add_here", "install_theme"};

std::string with_position(std::string_view message, json::Position at) {
  return fmt::format("{} at line {} column {}", message, at.line, at.column);
}

template <class Body>
Result<Request, std::string> read_body(const json::Value& object, Body body) {
  auto r = body();
  // The whole object has been read before its fields are looked at, so every fault inside it is
  // reported where the reader stood: at the object's end.
  if (!r.ok()) return with_position(r.error().message(), object.position());
  return std::move(r).value();
}

nlohmann::json to_generic(const json::Value& v) {
  using Kind = json::Value::Kind;
  switch (v.kind()) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return v.as_bool();
    case Kind::Unsigned:
      return v.as_unsigned();
    case Kind::Negative:
      return v.as_negative();
    case Kind::Float:
      return v.as_double();
    case Kind::String:
      return v.as_string();
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& e : v.items()) out.push_back(to_generic(e));
      return out;
    }
    case Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& m : v.members()) out[m.key] = to_generic(m.value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace

Result<nlohmann::json, std::string> parse_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) return reader_message(parsed.error());
  return to_generic(parsed.value());
}

json::ReadResult read_json(const json::Value& v, BrowserItem& out) {
  json::RecordReader r("struct BrowserItem");
  r.required("url", out.url)
      .optional("file_name", out.file_name)
      .optional("referrer", out.referrer)
      .optional("headers", out.headers)
      .optional("save_dir", out.save_dir)
      .optional("description", out.description);
  return r.read(v);
}

std::string reader_message(const json::Error& error) {
  return with_position(json::plain_syntax_message(error.message()), error.position());
}

Result<Request, std::string> read_request(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed.ok()) return reader_message(parsed.error());
  const json::Value& v = parsed.value();
  if (v.kind() != json::Value::Kind::Object) {
    return reader_message(json::invalid_type(v, "internally tagged enum Request"));
  }
  const json::Value* tag = nullptr;
  for (const auto& m : v.members()) {
    if (m.key != "type") continue;
    if (tag != nullptr) {
      return with_position("duplicate field `type`", m.key_position);
    }
    tag = &m.value;
  }
  if (tag == nullptr) return with_position("missing field `type`", v.position());
  if (tag->kind() != json::Value::Kind::String) {
    return reader_message(json::invalid_type(*tag, "variant identifier"));
  }
  std::size_t kind = 0;
  while (kind < kKinds.size() && kKinds[kind] != tag->as_string()) ++kind;
  if (kind == kKinds.size()) return reader_message(json::unknown_variant(*tag, kKinds));

  // Keys a kind does not use, "type" among them, are skipped by the record readers.
  switch (kind) {
    case 0:
      return Request(PingRequest{});
    case 1:
      return Request(ShowRequest{});
    case 2:
      return Request(SettingsRequest{});
    case 3:
      return read_body(v, [&]() -> Result<Request, json::Error> {
        AddRequest add;
        if (auto r = read_json(v, add.item); !r.ok()) return std::move(r).error();
        return Request(std::move(add));
      });
    case 4:
      return read_body(v, [&]() -> Result<Request, json::Error> {
        BatchRequest batch;
        json::RecordReader r("struct variant Request::Batch");
        r.required("items", batch.items)
            .optional("referrer", batch.referrer)
            .optional("save_dir", batch.save_dir)
            .optional("category", batch.category);
        if (auto res = r.read(v); !res.ok()) return std::move(res).error();
        return Request(std::move(batch));
      });
    case 5:
      return read_body(v, [&]() -> Result<Request, json::Error> {
        AddHereRequest here;
        json::RecordReader r("struct variant Request::AddHere");
        r.required("dir", here.dir);
        if (auto res = r.read(v); !res.ok()) return std::move(res).error();
        return Request(std::move(here));
      });
    default:
      return read_body(v, [&]() -> Result<Request, json::Error> {
        InstallThemeRequest theme;
        json::RecordReader r("struct variant Request::InstallTheme");
        r.required("path", theme.path);
        if (auto res = r.read(v); !res.ok()) return std::move(res).error();
        return Request(std::move(theme));
      });
  }
}

nlohmann::json ok_reply() {
  return {{"ok", true}};
}

nlohmann::json error_reply(std::string_view error) {
  return {{"error", std::string(error)}, {"ok", false}};
}

nlohmann::json ping_reply() {
  return {{"ok", true}, {"running", true}, {"version", kVersion}};
}

std::string compact(const nlohmann::json& value) {
  return json::to_json(value);
}

}  // namespace vyk::ipc
