#include "engine/records/category.h"

#include "engine/core/json_read.h"
#include "engine/core/json_write.h"

namespace vyk {
namespace {

// ASCII white space plus the Unicode spaces a pasted list might carry (NBSP, the U+2000 block,
// line and paragraph separators, ideographic space, ...).
std::size_t white_space_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (c == 0xC2 && i + 1 < s.size() && (at(i + 1) == 0x85 || at(i + 1) == 0xA0)) return 2;
  if (i + 2 < s.size()) {
    if (c == 0xE1 && at(i + 1) == 0x9A && at(i + 2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && at(i + 1) == 0x80 &&
        (at(i + 2) <= 0x8A || at(i + 2) == 0xA8 || at(i + 2) == 0xA9 || at(i + 2) == 0xAF)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (c == 0xE2 && at(i + 1) == 0x81 && at(i + 2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(i + 1) == 0x80 && at(i + 2) == 0x80) return 3;  // U+3000
  }
  return 0;
}

}  // namespace

Category builtin_category(std::string_view name, std::string_view icon,
                          std::string_view extensions) {
  Category c;
  c.name = std::string(name);
  c.icon = std::string(icon);
  std::size_t i = 0;
  std::size_t word_start = 0;
  while (i < extensions.size()) {
    if (std::size_t n = white_space_length(extensions, i)) {
      if (i > word_start) c.extensions.emplace_back(extensions.substr(word_start, i - word_start));
      i += n;
      word_start = i;
    } else {
      ++i;
    }
  }
  if (i > word_start) c.extensions.emplace_back(extensions.substr(word_start, i - word_start));
  c.sub_dir = std::string(name);
  c.builtin = true;
  return c;
}

std::vector<Category> builtin_categories() {
  return {
      builtin_category("Musics", "music", "mp3 wav wma aac flac m4a ogg opus aif aiff mid midi ra"),
      builtin_category("Compressed", "compressed",
                       "zip rar 7z gz tgz bz2 xz tar zst arj lzh cab iso img"),
      builtin_category("Videos", "video",
                       "mp4 mkv avi mov wmv flv webm m4v mpg mpeg 3gp ts m2ts vob ogv"),
      builtin_category("Programs", "program", "exe msi msix appx dmg pkg deb rpm appimage bin run"),
      builtin_category("Documents", "document",
                       "pdf doc docx xls xlsx ppt pptx odt ods odp txt rtf epub csv md"),
      builtin_category("APKs", "apk", "apk apks xapk aab ipa"),
      builtin_category("Images", "image",
                       "png jpg jpeg gif bmp webp svg tif tiff ico heic avif psd raw"),
  };
}

void write_json(json::Writer& w, const Category& c) {
  w.begin_object();
  w.field("name", c.name);
  w.field("icon", c.icon);
  w.field("extensions", c.extensions);
  w.field("sites", c.sites);
  w.field("sub_dir", c.sub_dir);
  w.field("builtin", c.builtin);
  w.end_object();
}

Result<void, json::Error> read_json(const json::Value& v, Category& out) {
  json::RecordReader r("struct Category");
  r.required("name", out.name)
      .required("icon", out.icon)
      .optional("extensions", out.extensions)
      .optional("sites", out.sites)
      .required("sub_dir", out.sub_dir)
      .optional("builtin", out.builtin);
  return r.read(v);
}

}  // namespace vyk
