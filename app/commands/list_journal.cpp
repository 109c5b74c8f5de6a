/*
 * Compares a fresh list with the texts kept from the previous read, sweeps out downloads that are
 * gone, then writes the answer by hand from the stored texts. The mutex is held throughout,
 * including during `read`, and all changes found in one call share one revision.
 */
#include "app/commands/list_journal.h"

namespace vyk::app {

JsonText ListJournal::changes(const std::function<std::vector<DownloadSnapshot>()>& read,
                              std::uint64_t since) {
  std::lock_guard lock(mutex_);
  const std::vector<DownloadSnapshot> list = read();
  const std::uint64_t next = revision_ + 1;
  bool changed_any = false;
  for (auto& [id, entry] : known_) entry.seen = false;
  std::vector<const Entry*> order;
  order.reserve(list.size());
  for (const DownloadSnapshot& d : list) {
    std::string text = serialize_download_snapshot(d);
    Entry& entry = known_[d.record.id];
    // Revision 0 marks an entry that `known_[...]` has just created.
    if (entry.revision == 0 || entry.text != text) {
      entry.text = std::move(text);
      entry.revision = next;
      changed_any = true;
    }
    entry.seen = true;
    // The pointer stays valid: rehashing an unordered_map does not move its elements, and the
    // sweep below erases only unseen entries.
    order.push_back(&entry);
  }
  for (auto it = known_.begin(); it != known_.end();) {
    if (it->second.seen) {
      ++it;
      continue;
    }
    removed_.emplace_back(next, it->first);
    changed_any = true;
    it = known_.erase(it);
  }
  while (removed_.size() > kKeptRemovals) {
    // If a removal at revision 5 is dropped, a page at 4 needs the whole list, while one at 5
    // already knows of it.
    forgotten_ = removed_.front().first;
    removed_.pop_front();
  }
  // `next` is used up only by a real change, so an unchanged list keeps its revision.
  if (changed_any) revision_ = next;

  // A revision this journal never gave, or one from before forgotten removals, cannot be brought
  // up to date by changes alone.
  const bool whole = since == 0 || since > revision_ || since < forgotten_;
  std::string out = R"({"revision":)" + std::to_string(revision_) + R"(,"whole":)" +
                    (whole ? "true" : "false") + R"(,"changed":[)";
  bool first = true;
  for (const Entry* entry : order) {
    if (!whole && entry->revision <= since) continue;
    if (!first) out += ',';
    first = false;
    out += entry->text;
  }
  out += R"(],"removed":[)";
  first = true;
  if (!whole) {
    for (const auto& [revision, id] : removed_) {
      if (revision <= since) continue;
      if (!first) out += ',';
      first = false;
      out += std::to_string(id);
    }
  }
  out += "]}";
  return JsonText::written(std::move(out));
}

}  // namespace vyk::app
