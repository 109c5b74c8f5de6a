/*
 * Ranks the variants of a master playlist and turns them into the list a link probe reports.
 * sort_variants returns pointers into the caller's playlist, so that playlist must outlive the
 * order and keep its variants vector unchanged. probe_variants walks that order and copies the
 * fields out, so its result does not depend on the playlist afterwards.
 */
#include "engine/hls/variants.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "engine/core/text.h"
#include "engine/hls/hls_texts.h"
#include "engine/hls/numbers.h"

namespace vyk {

bool has_separate_audio(const MasterVariant* variant,
                        const std::vector<std::string>& audio_groups) {
  if (!variant || !variant->audio) return false;
  return std::find(audio_groups.begin(), audio_groups.end(), *variant->audio) != audio_groups.end();
}

std::vector<const MasterVariant*> sort_variants(const MasterPlaylist& master) {
  // Each variant's group is looked up once, in a set: a master playlist of 16 MiB lists some
  // hundred thousand variants and groups, and a search of the list for every comparison would
  // take hours.
  const std::unordered_set<std::string_view> groups(master.audio_groups.begin(),
                                                    master.audio_groups.end());
  struct Entry {
    bool separate;
    const MasterVariant* variant;
  };
  std::vector<Entry> entries;
  entries.reserve(master.variants.size());
  for (const auto& v : master.variants) {
    // A variant naming a group the playlist does not list counts as having its sound inside.
    entries.push_back({v.audio && groups.contains(*v.audio), &v});
  }
  // With 5000 (separate), 800 and 2000 (both inside) the order is 2000, 800, 5000. The sort must
  // be stable for ties to keep playlist order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.separate != b.separate) return !a.separate;
    return a.variant->bandwidth.value_or(0) > b.variant->bandwidth.value_or(0);
  });
  std::vector<const MasterVariant*> order;
  order.reserve(entries.size());
  for (const Entry& e : entries) order.push_back(e.variant);
  return order;
}

const MasterVariant* find_variant_by_uri(const std::vector<MasterVariant>& variants,
                                         std::string_view uri) {
  for (const auto& v : variants) {
    if (v.uri == uri) return &v;
  }
  return nullptr;
}

namespace {

// Every comma-separated entry must be a known audio codec: "mp4a.40.2, ac-3" passes,
// "avc1.4d401f,mp4a.40.2" fails at its first entry, and a trailing comma fails on the empty entry.
bool is_audio_codecs(const std::optional<std::string>& codecs) {
  if (!codecs || codecs->empty()) return false;
  std::string_view rest = *codecs;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string entry = ascii_lower(trim_unicode_whitespace(rest.substr(0, comma)));
    if (!entry.starts_with("mp4a") && !entry.starts_with("ac-3") && !entry.starts_with("ec-3")) {
      return false;
    }
    if (comma == std::string_view::npos) return true;
    rest = rest.substr(comma + 1);
  }
}

}  // namespace

std::vector<StreamVariant> probe_variants(const MasterPlaylist& master, double duration) {
  std::vector<StreamVariant> out;
  const std::unordered_set<std::string_view> groups(master.audio_groups.begin(),
                                                    master.audio_groups.end());
  for (const MasterVariant* v : sort_variants(master)) {
    StreamVariant s;
    s.url = v->uri;
    s.bandwidth = v->bandwidth;
    s.resolution = v->resolution;
    s.codecs = v->codecs;
    s.video_only = v->audio && groups.contains(*v->audio);
    s.audio_only = is_audio_codecs(v->codecs);
    // Bits per second times seconds, over eight: 800000 for 10 s gives 1000000 bytes. Without a
    // positive bandwidth and duration the size stays unset.
    if (v->bandwidth && *v->bandwidth != 0 && duration > 0) {
      s.size = hls_numbers::saturating_u64(static_cast<double>(*v->bandwidth) * duration * 0.125);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string nested_master_error() {
  return std::string(hls_texts::kNestedMaster);
}

}  // namespace vyk
