#include "engine/hls/variants.h"

#include <algorithm>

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
  std::vector<const MasterVariant*> order;
  order.reserve(master.variants.size());
  for (const auto& v : master.variants) order.push_back(&v);
  std::stable_sort(order.begin(), order.end(), [&](const MasterVariant* a, const MasterVariant* b) {
    const bool sa = has_separate_audio(a, master.audio_groups);
    const bool sb = has_separate_audio(b, master.audio_groups);
    if (sa != sb) return !sa;
    return a->bandwidth.value_or(0) > b->bandwidth.value_or(0);
  });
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
  for (const MasterVariant* v : sort_variants(master)) {
    StreamVariant s;
    s.url = v->uri;
    s.bandwidth = v->bandwidth;
    s.resolution = v->resolution;
    s.codecs = v->codecs;
    s.video_only = has_separate_audio(v, master.audio_groups);
    s.audio_only = is_audio_codecs(v->codecs);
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
