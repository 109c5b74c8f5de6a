#include <fmt/format.h>

#include "engine/themes/theme.h"

namespace vyk::themes {

json::ReadResult read_json(const json::Value& v, WindowSize& out) {
  json::RecordReader r("struct WindowSize");
  r.required("width", out.width)
      .required("height", out.height)
      .required("min_width", out.min_width)
      .required("min_height", out.min_height);
  return r.read(v);
}

json::ReadResult read_json(const json::Value& v, Manifest& out) {
  json::RecordReader r("struct Manifest");
  r.required("id", out.id)
      .required("name", out.name)
      .optional("name_fa", out.name_fa)
      .optional("version", out.version)
      .optional("author", out.author)
      .optional("description", out.description)
      .optional("description_fa", out.description_fa)
      .optional("swatch", out.swatch)
      .optional("window", out.window);
  return r.read(v);
}

Result<Manifest, std::string> read_manifest(std::string_view text) {
  auto manifest = json::read_text<Manifest>(text);
  if (manifest.ok()) return std::move(manifest).value();
  // The message and its position only: the user reads it after "invalid theme: ", and a field
  // path in front would hide what the position already says. Syntax faults in the same words as
  // the socket's.
  const auto& e = manifest.error();
  const std::string message = json::plain_syntax_message(e.message());
  if (!e.position().known()) return message;
  return fmt::format("{} at line {} column {}", message, e.position().line, e.position().column);
}

}  // namespace vyk::themes
