// File names, header value parsers and the playlist test.

#include <gtest/gtest.h>

#include "engine/transfer/file_names.h"
#include "engine/transfer/hls_sniff.h"
#include "engine/transfer/probe.h"

namespace vyk {
namespace {

TEST(SanitizeFileName, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"folder/sub/name.txt", "name.txt"},
      {"C:\\Users\\x\\name.txt", "name.txt"},
      {"ends/with/", ""},
      {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
      {"tab\there.txt", "tab_here.txt"},
      {"c1\u0085here", "c1_here"},
      {"\u0641\u0627\u06cc\u0644 caf\u00e9.pdf", "\u0641\u0627\u06cc\u0644 caf\u00e9.pdf"},
      {"report. .", "report"},
      {"  .hidden  ", ".hidden"},
      {". . .", ""},
      {"con.txt", "_con.txt"},
      {"CON", "_CON"},
      {"Nul.tar.gz", "_Nul.tar.gz"},
      {"com1.zip", "_com1.zip"},
      {"LPT9", "_LPT9"},
      {"CON .txt", "_CON .txt"},
      {"COM10.txt", "COM10.txt"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"CON2", "CON2"},
      {std::string("bad\xff") + "byte", "bad\uFFFDbyte"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

// A name must show in the order of its bytes: the characters that steer text direction go,
// wherever the name came from; the joiners that Persian and emoji need stay.
TEST(SanitizeFileName, DropsTheCharactersThatSteerTextDirection) {
  const std::pair<std::string, std::string> cases[] = {
      {"\u202Egnp.exe", "gnp.exe"},
      {"a\u200Eb\u200Fc.txt", "abc.txt"},
      {"a\u202A\u202B\u202C\u202Db.txt", "ab.txt"},
      {"a\u2066\u2067\u2068\u2069b.txt", "ab.txt"},
      {"\u0641\u061C1.txt", "\u06411.txt"},
      {"CON\u202E.txt", "_CON.txt"},                   // what is left is a reserved name
      {"report.\u202E", "report"},                     // and trailing dots go after them
      {"\u202E\u202E", ""},                            // nothing left
      {"a\u200Db\u200Cc.txt", "a\u200Db\u200Cc.txt"},  // joiners stay
      {"a\u2065b\u202Fc\u206Ad.txt", "a\u2065b\u202Fc\u206Ad.txt"},  // their neighbours stay
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
  EXPECT_EQ(file_name_from_url("https://h/p/%E2%80%AEgnp.exe"), "gnp.exe");
  EXPECT_EQ(file_name_from_content_disposition("attachment; filename*=UTF-8''%E2%80%AEgnp.exe"),
            "gnp.exe");
}

TEST(SanitizeFileName, CutsAt200CharactersAndAtTheByteLimit) {
  EXPECT_EQ(sanitize_file_name(std::string(250, 'a')), std::string(200, 'a'));
  // The cut comes after trailing dots went, so a cut name may end with a space.
  EXPECT_EQ(sanitize_file_name(std::string(199, 'a') + " b"), std::string(199, 'a') + " ");
  // 200 two-byte letters would be 400 bytes: the name stops at a character boundary within the
  // byte limit, leaving room for ".vykparts" and " (N)".
  std::string persian;
  for (int i = 0; i < 200; ++i) persian += "\u0641";
  const std::string cut = sanitize_file_name(persian);
  EXPECT_LE(cut.size(), kMaxFileNameBytes);
  EXPECT_EQ(cut.size() % 2, 0u);
  EXPECT_EQ(cut, persian.substr(0, cut.size()));
  EXPECT_LE(cut.size() + std::string(".vykparts").size() + std::string(" (99999)").size(), 255u);
  // A reserved name is prefixed and not cut at 200 characters (only at the byte limit).
  EXPECT_EQ(sanitize_file_name("con." + std::string(210, 'x')), "_con." + std::string(210, 'x'));
}

// A name over the limits gives way in its stem and keeps its extension and its number.
TEST(SanitizeFileName, ALongNameKeepsItsExtensionAndNumber) {
  const auto times = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string fa = "\u0641", emoji = "\U0001F600";
  const std::string a = "a", b = "b", x = "x";
  // 238 bytes of room: 234 for the stem before ".bin" (117 two-byte letters), 230 before
  // " (3).bin", 233 before " (12)", 58 four-byte emoji before ".txt"; 200 characters: 196 before
  // ".pdf".
  const std::pair<std::string, std::string> cases[] = {
      {times(fa, 150) + ".bin", times(fa, 117) + ".bin"},
      {times(emoji, 70) + ".txt", times(emoji, 58) + ".txt"},
      {times(fa, 150) + " (3).bin", times(fa, 115) + " (3).bin"},
      {times(fa, 150) + " (12)", times(fa, 116) + " (12)"},
      {times(a, 250) + ".pdf", times(a, 196) + ".pdf"},
      // Not a number: "(x)" and "(3)" without the space are part of the stem.
      {times(a, 250) + " (x).zip", times(a, 196) + ".zip"},
      // What follows the last dot is no extension when it would take more than half the room;
      // a leading dot starts no extension.
      {"a." + times(b, 250), "a." + times(b, 198)},
      {"." + times(x, 250), "." + times(x, 199)},
      // Within the limits nothing changes.
      {"report (2).pdf", "report (2).pdf"},
      {times(fa, 117) + ".bin", times(fa, 117) + ".bin"},
  };
  for (const auto& [name, expected] : cases) {
    const std::string cut = sanitize_file_name(name);
    EXPECT_EQ(cut, expected) << name;
    EXPECT_LE(cut.size(), kMaxFileNameBytes) << name;
  }
}

TEST(FileNameFromUrl, Cases) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://h/dir/%D9%81%D8%A7%DB%8C%D9%84.pdf?x=1#f", "\u0641\u0627\u06cc\u0644.pdf"},
      {"https://h/dir/sub/", "sub"},
      {"https://h/", std::nullopt},
      {"https://h", std::nullopt},
      {"https://h/a%2Fb%3C.txt", "b_.txt"},  // a decoded "/" still separates
      {"not a url", std::nullopt},
      {"https://h/%2E%2E", std::nullopt},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(file_name_from_url(url), name) << url;
}

TEST(ExtensionForMime, Cases) {
  EXPECT_EQ(extension_for_mime("Application/PDF; charset=binary"), "pdf");
  EXPECT_EQ(extension_for_mime(" video/mp4 "), "mp4");
  EXPECT_EQ(extension_for_mime("application/vnd.android.package-archive"), "apk");
  EXPECT_EQ(extension_for_mime("text/html"), std::nullopt);
}

TEST(ContentRange, StartEndAndTotal) {
  EXPECT_EQ(parse_content_range_start("bytes 0-99/1000"), 0u);
  EXPECT_EQ(parse_content_range_start(" bytes  1000 - 1999/*"), 1000u);
  EXPECT_EQ(parse_content_range_start("bytes +5-9/10"), 5u);
  EXPECT_EQ(parse_content_range_start("Bytes 0-99/1000"), std::nullopt);
  EXPECT_EQ(parse_content_range_start("bytes x-99/1000"), std::nullopt);
  EXPECT_EQ(parse_content_range_start("bytes 99999999999999999999-1/2"), std::nullopt);
  EXPECT_EQ(parse_content_range_total("bytes 0-99/1000"), 1000u);
  EXPECT_EQ(parse_content_range_total("bytes 0-99/*"), std::nullopt);
  EXPECT_EQ(parse_content_range_total("bytes */0"), 0u);
}

TEST(ContentDisposition, FileNames) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"attachment; filename=\"plain.txt\"; filename*=UTF-8''%D9%81.txt", "\u0641.txt"},
      {"attachment; filename*=UTF-8''%D9%81.txt; filename=\"plain.txt\"", "\u0641.txt"},
      {"attachment; filename=first.txt; filename=second.txt", "second.txt"},
      {"attachment; filename=\"../../etc/passwd\"", "passwd"},
      {"attachment; filename=\"a;b.txt\"", "a"},
      {"attachment; FILENAME=upper.bin", "upper.bin"},
      {"attachment; filename*=''", std::nullopt},
      {"attachment; filename*=UTF-8''; filename=fallback.bin", "fallback.bin"},
      {"inline", std::nullopt},
  };
  for (const auto& [value, name] : cases)
    EXPECT_EQ(file_name_from_content_disposition(value), name) << value;
}

TEST(IsHls, ByContentTypeOrPath) {
  EXPECT_TRUE(is_hls("https://h/video", "application/vnd.apple.mpegURL"));
  EXPECT_TRUE(is_hls("https://h/video", "audio/x-MPEGURL; charset=utf-8"));
  EXPECT_TRUE(is_hls("https://h/Live/Index.M3U8?token=1", std::nullopt));
  EXPECT_TRUE(is_hls("https://h/list.m3u", "text/plain"));
  EXPECT_FALSE(is_hls("https://h/list.m3u8.zip", std::nullopt));
  EXPECT_FALSE(is_hls("https://h/file?name=x.m3u8", std::nullopt));
  EXPECT_FALSE(is_hls("list.m3u8", std::nullopt));  // not an absolute address
}

}  // namespace
}  // namespace vyk
