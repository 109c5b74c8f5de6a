// File names, header value parsers and the playlist test.

#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "engine/core/text.h"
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
  // 200 two-byte letters would be 400 bytes: the name stops at a character boundary within the
  // byte limit, leaving room for ".vykparts" and " (N)".
  std::string persian;
  for (int i = 0; i < 200; ++i) persian += "\u0641";
  const std::string cut = sanitize_file_name(persian);
  EXPECT_LE(cut.size(), kMaxFileNameBytes);
  EXPECT_EQ(cut.size() % 2, 0u);
  EXPECT_EQ(cut, persian.substr(0, cut.size()));
  EXPECT_LE(cut.size() + std::string(".vykparts").size() + std::string(" (99999)").size(), 255u);
  // A reserved name is prefixed and then held to the limits like any other: longer, it would be
  // cut the next time it is sanitised (it is no reserved name then).
  EXPECT_EQ(sanitize_file_name("con." + std::string(210, 'x')), "_con." + std::string(195, 'x'));
}

// Whatever a step leaves at the ends of a name is trimmed: the cut to the limits can end it in
// white space or a dot, and white space can stand before a dot that goes. Otherwise the name
// would change again the next time it is sanitised (a Move/Rename would rename it), and Windows
// drops a trailing space or dot when it makes the file.
TEST(SanitizeFileName, TrimsWhatEveryStepLeavesAtTheEnds) {
  const auto times = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string a199(199, 'a'), fa = "\u0641";
  const std::pair<std::string, std::string> cases[] = {
      // The cut at 200 characters ends in a space, an ideographic space, a dot.
      {a199 + " b", a199},
      {a199 + "\u3000b", a199},
      {a199 + "\u2009\u200A" + "bb", a199},
      {a199 + "." + std::string(150, 'b'), a199},
      // The cut at the byte limit (238) ends in a space: 118 two-byte letters, a space, a letter.
      {times(fa, 118) + " " + fa + fa, times(fa, 118)},
      // The stem's cut before a kept extension ends in a space: not at the end, so it stays.
      {std::string(195, 'a') + " " + std::string(10, 'b') + ".txt",
       std::string(195, 'a') + " .txt"},
      // Unicode white space before a trailing dot, and dots between white space.
      {"report\u2000.", "report"},
      {"report.\u3000", "report"},
      {"report \u200A.\u2000. .", "report"},
      {"\u3000\u00A0report", "report"},
      {"report\u202E .", "report"},
      // What the cut leaves is a reserved name: prefixed, and still within the limits.
      {"CON" + std::string(250, ' ') + "x", "_CON"},
      {"CON" + std::string(250, ' ') + "x.txt", "_CON" + std::string(192, ' ') + ".txt"},
  };
  for (const auto& [in, out] : cases) {
    const std::string once = sanitize_file_name(in);
    EXPECT_EQ(once, out) << in;
    EXPECT_EQ(sanitize_file_name(once), once) << in;
  }
}

// Random text, of the characters that the rules are about and of raw bytes: every result is a
// name the program would choose (or empty), comes through a second pass unchanged, and stays one
// when numbered; and the sanitiser and is_chosen_file_name agree on which names need no change.
TEST(SanitizeFileName, ItsResultIsAChosenNameThatComesThroughAgainUnchanged) {
  const std::string pieces[] = {
      "a",      "b",      "C",        "O",      "N",          "1",
      ".",      "..",     " ",        "\t",     "\u2000",     "\u200A",
      "\u3000", "\u00A0", "\u0085",   "/",      "\\",         std::string(1, '\0'),
      "\x7f",   "\u202E", "\u200E",   "\u0641", "\U0001F600", "(",
      ")",      " (2)",   " (99999)", ":",      "*",          "_",
      "\xff",   "\xc3",   "CON",      "lpt1",   "com9.",      ".txt"};
  std::mt19937 random(47);
  const auto check = [](const std::string& in) {
    const std::string once = sanitize_file_name(in);
    if (!once.empty()) {
      EXPECT_TRUE(is_chosen_file_name(once)) << in;
      EXPECT_LE(once.size(), kMaxFileNameBytes) << in;
      EXPECT_LE(utf8_to_code_points(once).size(), kMaxFileNameChars) << in;
      for (const std::uint64_t n : {2u, 99999u})
        EXPECT_TRUE(is_chosen_file_name(numbered_file_name(once, n))) << in;
    }
    EXPECT_EQ(sanitize_file_name(once), once) << in;
    const bool unchanged = !in.empty() && once == in;
    const bool within =
        in.size() <= kMaxFileNameBytes && utf8_to_code_points(in).size() <= kMaxFileNameChars;
    if (within) {
      EXPECT_EQ(is_chosen_file_name(in), unchanged) << in;
    }
    if (unchanged) {
      EXPECT_TRUE(is_chosen_file_name(in)) << in;
    }
  };
  for (int i = 0; i < 20000; ++i) {
    std::string in;
    // Mostly short names, some long enough for every cut.
    const int count = std::uniform_int_distribution<int>(0, i % 4 == 0 ? 260 : 12)(random);
    for (int k = 0; k < count; ++k)
      in += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
    check(in);
    std::string bytes(std::uniform_int_distribution<int>(0, 300)(random), '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    check(bytes);
    if (HasFailure()) break;  // one input is enough to read
  }
}

// The names the program chooses (sanitised, numbered) pass; every name that could name another
// place than its text, or change when sanitised, does not.
TEST(IsChosenFileName, Cases) {
  const std::string a238(238, 'a');
  const std::pair<std::string, bool> cases[] = {
      {"report.pdf", true},
      {"report (2).pdf", true},
      {".hidden", true},
      {"a..b", true},
      {"_CON.txt", true},
      {"\u0641\u0627\u06cc\u0644 caf\u00e9.pdf", true},
      // Numbered when added and again when finished: past the cut, within what a file system takes.
      {numbered_file_name(numbered_file_name(a238, 99999), 99999), true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"...", false},
      {"../x", false},
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"a\tb", false},
      {"a\u0085b", false},
      {"a<b", false},
      {"a?b", false},
      {"\xff.txt", false},
      {"\xed\xa0\x80.txt", false},  // an encoded surrogate
      {" a", false},
      {"a ", false},
      {"a.", false},
      {"a\u3000", false},
      {"\u2000a", false},
      {"\u202Egnp.exe", false},
      {"CON", false},
      {"con.txt", false},
      {"LPT9 .tar.gz", false},
  };
  for (const auto& [name, chosen] : cases) EXPECT_EQ(is_chosen_file_name(name), chosen) << name;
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
