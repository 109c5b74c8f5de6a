#include "engine/hls/playlist.h"

#include <fmt/format.h>

#include "engine/core/text.h"
#include "engine/hls/hls_texts.h"
#include "engine/hls/numbers.h"
#include "engine/hls/url.h"

namespace vyk {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}

// A URI taken from the playlist: absolute, and a web address.
Result<std::string> resolve_entry(std::string_view uri, std::string_view base) {
  std::string resolved = VYK_TRY(resolve_uri(uri, base));
  VYK_TRY_VOID(require_web_url(resolved));
  return resolved;
}

// Whether `uri` joins a base as it is written: a relative path (or an absolute path with one
// "/", and not a query alone) of letters, digits and "-._~/?=&", with no dot segment and no "//".
// What the URL parser makes of such a reference is the base's folder (or origin) followed by it,
// unchanged.
bool joins_as_written(std::string_view uri) {
  // A query alone keeps the base's path; a network path names another host.
  if (uri.empty() || uri.front() == '?' || uri.starts_with("//")) return false;
  for (const char c : uri) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == '?' ||
                       c == '=' || c == '&';
    if (!plain) return false;
  }
  const std::string_view path = uri.substr(0, uri.find('?'));
  if (path.find("//") != std::string_view::npos) return false;
  const std::string wrapped = "/" + std::string(path) + "/";
  return wrapped.find("/./") == std::string::npos && wrapped.find("/../") == std::string::npos;
}

// Resolves the URIs of one playlist against its address. Plain relative paths, which are what
// nearly every playlist names its pieces by, are joined to the address's folder or origin without
// the URL parser, which costs microseconds a time and a playlist may list a million pieces; the
// folder and the origin are the parser's own resolution of such a path. Anything else goes through
// the parser.
class UriResolver {
 public:
  explicit UriResolver(std::string_view base) : base_(base) {
    auto folder = resolve_entry("x", base);
    auto origin = resolve_entry("/x", base);
    if (folder.ok() && origin.ok() && folder->ends_with("/x") && origin->ends_with("/x")) {
      folder_ = std::move(folder).value();
      folder_.pop_back();
      origin_ = std::move(origin).value();
      origin_.resize(origin_.size() - 2);
    }
  }

  Result<std::string> operator()(std::string_view uri) const {
    const std::string_view trimmed = trim_unicode_whitespace(uri);
    if (!folder_.empty() && joins_as_written(trimmed)) {
      return trimmed.front() == '/' ? origin_ + std::string(trimmed)
                                    : folder_ + std::string(trimmed);
    }
    return resolve_entry(uri, base_);
  }

 private:
  std::string_view base_;
  std::string folder_;  // ends with "/"; empty: every URI goes through the parser
  std::string origin_;  // scheme and authority, without a "/"
};

std::optional<std::string> attr(const AttributeList& list, const char* name) {
  auto it = list.find(name);
  if (it == list.end()) return std::nullopt;
  return it->second;
}

// Calls `fn` with every trimmed, non-empty line.
template <class Fn>
Result<void> for_each_line(std::string_view text, Fn fn) {
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    const std::string_view raw = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    const std::string_view line = trim_unicode_whitespace(raw);
    if (line.empty()) continue;
    VYK_TRY_VOID(fn(line));
  }
  return {};
}

Result<ParsedPlaylist> parse_master(std::string_view text, std::string_view base) {
  const UriResolver resolve(base);
  MasterPlaylist master;
  std::optional<AttributeList> pending;
  VYK_TRY_VOID(for_each_line(text, [&](std::string_view line) -> Result<void> {
    if (starts_with(line, "#EXT-X-STREAM-INF:")) {
      pending = parse_attribute_list(line.substr(18));
    } else if (starts_with(line, "#EXT-X-MEDIA:")) {
      const AttributeList media = parse_attribute_list(line.substr(13));
      const auto type = attr(media, "TYPE");
      const auto group = attr(media, "GROUP-ID");
      if (type == "AUDIO" && media.contains("URI") && group) master.audio_groups.push_back(*group);
    } else if (starts_with(line, "#")) {
      // other tags and comments
    } else if (pending) {
      const AttributeList attrs = std::move(*pending);
      pending.reset();
      MasterVariant v;
      v.uri = VYK_TRY(resolve(line));
      // AVERAGE-BANDWIDTH decides whenever it is there, even when it cannot be read.
      if (auto avg = attr(attrs, "AVERAGE-BANDWIDTH")) {
        v.bandwidth = parse_u64_decimal(trim_unicode_whitespace(*avg));
      } else if (auto bw = attr(attrs, "BANDWIDTH")) {
        v.bandwidth = parse_u64_decimal(trim_unicode_whitespace(*bw));
      }
      v.resolution = attr(attrs, "RESOLUTION");
      v.codecs = attr(attrs, "CODECS");
      v.audio = attr(attrs, "AUDIO");
      master.variants.push_back(std::move(v));
    }
    return {};
  }));
  if (master.variants.empty()) return EngineError::other(std::string(hls_texts::kNoQualities));
  return ParsedPlaylist(std::move(master));
}

// A range with an offset resolved; its end must be representable.
Result<ByteRange> checked_range(std::uint64_t offset, std::uint64_t length) {
  std::uint64_t end = 0;
  if (__builtin_add_overflow(offset, length, &end)) {
    return EngineError::other(std::string(hls_texts::kByteRangeTooLarge));
  }
  return ByteRange{offset, length};
}

Result<ParsedPlaylist> parse_media(std::string_view text, std::string_view base) {
  const UriResolver resolve(base);
  MediaPlaylist media;
  std::uint64_t sequence = 0;
  double pending_duration = 0;
  std::optional<ByteRangeSpec> pending_range;
  std::shared_ptr<const SegmentKey> key;
  // The last byte-ranged piece: its address and where its range ended.
  std::optional<std::pair<std::string, std::uint64_t>> last_ranged;

  VYK_TRY_VOID(for_each_line(text, [&](std::string_view line) -> Result<void> {
    if (starts_with(line, "#EXT-X-MEDIA-SEQUENCE:")) {
      sequence = parse_u64_decimal(trim_unicode_whitespace(line.substr(22))).value_or(0);
    } else if (starts_with(line, "#EXTINF:")) {
      std::string_view rest = line.substr(8);
      rest = rest.substr(0, rest.find(','));
      pending_duration = hls_numbers::parse_double(trim_unicode_whitespace(rest)).value_or(0);
    } else if (starts_with(line, "#EXT-X-BYTERANGE:")) {
      pending_range = parse_byte_range(line.substr(17));
    } else if (starts_with(line, "#EXT-X-KEY:")) {
      const AttributeList attrs = parse_attribute_list(line.substr(11));
      const std::string method = ascii_upper(attr(attrs, "METHOD").value_or(""));
      const std::string format = attrs.contains("KEYFORMAT") ? ascii_lower(attrs.at("KEYFORMAT"))
                                                             : std::string("identity");
      if (method == "AES-128" && format == "identity") {
        key.reset();
        if (auto uri = attr(attrs, "URI")) {
          SegmentKey k;
          k.uri = VYK_TRY(resolve(*uri));
          if (auto iv = attr(attrs, "IV")) k.iv = parse_iv(*iv);
          key = std::make_shared<const SegmentKey>(std::move(k));
        }
      } else if (method == "NONE") {
        key.reset();
      } else {
        key.reset();
        if (!media.drm) media.drm = method + " " + format;
      }
    } else if (starts_with(line, "#EXT-X-MAP:")) {
      const AttributeList attrs = parse_attribute_list(line.substr(11));
      if (auto uri = attr(attrs, "URI")) {
        InitSegment init;
        if (auto br = attr(attrs, "BYTERANGE")) {
          if (auto range = parse_byte_range(*br)) {
            init.range = VYK_TRY(checked_range(range->offset.value_or(0), range->length));
          }
        }
        init.uri = VYK_TRY(resolve(*uri));
        media.init = std::move(init);
      }
    } else if (starts_with(line, "#EXT-X-ENDLIST")) {
      media.ended = true;
    } else if (starts_with(line, "#")) {
      // other tags and comments
    } else {
      if (media.segments.size() == kMaxPieces) {
        return EngineError::other(fmt::format(hls_texts::kTooManyPieces, kMaxPieces));
      }
      MediaSegment seg;
      seg.uri = VYK_TRY(resolve(line));
      if (pending_range) {
        std::uint64_t offset = 0;
        if (pending_range->offset) {
          offset = *pending_range->offset;
        } else if (last_ranged && last_ranged->first == seg.uri) {
          offset = last_ranged->second;
        }
        seg.range = VYK_TRY(checked_range(offset, pending_range->length));
        last_ranged.emplace(seg.uri, seg.range->offset + seg.range->length);
        pending_range.reset();
      }
      seg.duration = pending_duration;
      seg.key = key;
      seg.sequence = sequence;
      media.segments.push_back(std::move(seg));
      ++sequence;  // wraps only after 2^64 pieces, which no playlist of 16 MiB can hold
      pending_duration = 0;
    }
    return {};
  }));
  return ParsedPlaylist(std::move(media));
}

}  // namespace

Result<ParsedPlaylist> parse_playlist(std::string_view text, std::string_view playlist_url) {
  // The base must be an absolute address before anything else is looked at.
  VYK_TRY(resolve_uri("", playlist_url));

  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (!trim_unicode_whitespace(text).starts_with("#EXTM3U")) {
    return EngineError::other(std::string(hls_texts::kNotHlsPlaylist));
  }
  if (text.find("#EXT-X-STREAM-INF") != std::string_view::npos) {
    return parse_master(text, playlist_url);
  }
  return parse_media(text, playlist_url);
}

AttributeList parse_attribute_list(std::string_view text) {
  AttributeList out;
  std::string_view rest = trim_unicode_whitespace(text);
  while (!rest.empty()) {
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) break;
    std::string name = ascii_upper(trim_unicode_whitespace(rest.substr(0, eq)));
    rest = rest.substr(eq + 1);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      const std::size_t close = rest.find('"');
      value = std::string(rest.substr(0, close));
      if (close == std::string_view::npos) {
        rest = {};
      } else {
        rest = rest.substr(close + 1);
        const std::size_t comma = rest.find(',');
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    } else {
      const std::size_t comma = rest.find(',');
      value = std::string(trim_unicode_whitespace(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    out[std::move(name)] = std::move(value);
  }
  return out;
}

std::optional<ByteRangeSpec> parse_byte_range(std::string_view text) {
  text = trim_unicode_whitespace(text);
  const std::size_t at = text.find('@');
  const auto length = parse_u64_decimal(trim_unicode_whitespace(text.substr(0, at)));
  if (!length) return std::nullopt;
  ByteRangeSpec range{*length, std::nullopt};
  if (at != std::string_view::npos)
    range.offset = parse_u64_decimal(trim_unicode_whitespace(text.substr(at + 1)));
  return range;
}

std::optional<Iv> parse_iv(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (!text.starts_with("0x") && !text.starts_with("0X")) return std::nullopt;
  std::string_view digits = text.substr(2);
  if (digits.size() > 32) return std::nullopt;
  for (char c : digits) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  const std::string padded = std::string(32 - digits.size(), '0') + std::string(digits);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Iv iv{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = nibble(padded[2 * i]);
    const int lo = nibble(padded[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    iv[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return iv;
}

}  // namespace vyk
