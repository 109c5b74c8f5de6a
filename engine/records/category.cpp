/*
 * Decides whether a category's folder may be joined to the download folder, builds the default
 * category list, and converts categories to and from JSON. The default list passes each row's
 * space-separated extensions through one helper, which cuts them into words and marks the result
 * as built in. The writer and the reader name the same six keys, so a key changed in one must
 * change in the other or stored settings stop reading back.
 */
#include "engine/records/category.h"

#include "engine/core/json_read.h"
#include "engine/core/json_write.h"
#include "engine/core/text.h"

namespace vyk {

bool sub_dir_stays_inside(std::string_view sub_dir) {
  if (sub_dir.starts_with('/') || sub_dir.starts_with('\\')) return false;
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (sub_dir.size() >= 3 && is_letter(sub_dir[0]) && sub_dir[1] == ':' &&
      (sub_dir[2] == '/' || sub_dir[2] == '\\'))
    return false;
  // Compares whole components, so "a/..\b" is refused at its second one while "..a" passes. The
  // check comes before the end test because the last component has no separator after it: substr
  // with npos then takes all that is left. An empty path makes one pass and is accepted.
  for (std::string_view rest = sub_dir;;) {
    const auto sep = rest.find_first_of("/\\");
    if (rest.substr(0, sep) == "..") return false;
    if (sep == std::string_view::npos) return true;
    rest.remove_prefix(sep + 1);
  }
}

Category builtin_category(std::string_view name, std::string_view icon,
                          std::string_view extensions) {
  Category c;
  c.name = std::string(name);
  c.icon = std::string(icon);
  // Split at white space, the Unicode spaces a pasted list might carry (NBSP, U+3000) included.
  std::size_t i = 0;
  std::size_t word_start = 0;
  while (i < extensions.size()) {
    const Utf8Char ch = decode_utf8(extensions, i);
    if (is_unicode_whitespace(ch.code_point)) {
      // In a run of spaces the word start has already moved up to i, so no empty extension is
      // added: for "mp3  wav" the second space is met with i and word_start both 4.
      if (i > word_start) c.extensions.emplace_back(extensions.substr(word_start, i - word_start));
      word_start = i + ch.length;
    }
    i += ch.length;
  }
  // The last word has no white space after it to close it, so it is added here.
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
