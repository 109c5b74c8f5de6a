#include "engine/records/persisted.h"

#include "engine/core/json_read.h"
#include "engine/core/json_write.h"

namespace vyk {

void write_json(json::Writer& w, const Persisted& p) {
  w.begin_object();
  w.field("next_id", p.next_id);
  w.field("downloads", p.downloads);
  w.field("queues", p.queues);
  w.end_object();
}

std::string serialize_persisted(const Persisted& p) {
  return json::to_json(p, json::Layout::Pretty);
}

Result<void, json::Error> read_json(const json::Value& v, Persisted& out) {
  json::RecordReader r("struct Persisted");
  r.required("next_id", out.next_id)
      .required("downloads", out.downloads)
      .required("queues", out.queues);
  return r.read(v);
}

Result<Persisted, json::Error> read_persisted(std::string_view text) {
  return json::read_text<Persisted>(text);
}

}  // namespace vyk
