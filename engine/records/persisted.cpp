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

void PersistedText::begin(std::uint64_t next_id) {
  ++round_;
  next_id_ = next_id;
  order_.clear();
  queues_.clear();
}

void PersistedText::add(const DownloadRecord& record) {
  auto [it, added] = entries_.try_emplace(record.id);
  Entry& e = it->second;
  if (added || !(e.record == record)) {
    e.record = record;
    e.text.clear();
  }
  e.round = round_;
  order_.push_back(&e);
}

void PersistedText::set_queues(std::vector<Queue> queues) {
  queues_ = std::move(queues);
}

std::string_view PersistedText::text() {
  std::erase_if(entries_, [&](const auto& item) { return item.second.round != round_; });
  // The same writing as write_json above, with each download's text taken as kept.
  json::Writer w(json::Layout::Pretty, std::move(out_));
  w.begin_object();
  w.field("next_id", next_id_);
  w.key("downloads");
  w.begin_array();
  for (Entry* e : order_) {
    if (e->text.empty()) {
      // The list stands two containers deep: the root object, then the array.
      e->text = json::indent_rendered(json::to_json(e->record, json::Layout::Pretty), 2);
    }
    w.rendered(e->text);
  }
  w.end_array();
  w.field("queues", queues_);
  w.end_object();
  out_ = w.take();
  return out_;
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
