/*
 * Binds the JSON keys of an add request to the fields of AddOptions, then reads them all in one
 * pass.
 */
#include "engine/manager/add_options.h"

#include "engine/core/json_read.h"

namespace vyk {

Result<void, json::Error> read_json(const json::Value& v, AddOptions& out) {
  json::RecordReader r("struct AddOptions");
  // The positional array form follows the order of this chain, so it has to stay the order of the
  // struct's fields.
  r.required("url", out.url)
      .optional("file_name", out.file_name)
      .optional("save_dir", out.save_dir)
      .optional("category", out.category)
      .optional("queue_id", out.queue_id)
      .optional("start", out.start)
      .optional("max_connections", out.max_connections)
      .optional("headers", out.headers)
      .optional("referrer", out.referrer)
      .optional("description", out.description)
      .optional("variant", out.variant);
  return r.read(v);
}

Result<AddOptions, json::Error> read_add_options(const json::Value& v) {
  return json::read_as<AddOptions>(v);
}

}  // namespace vyk
