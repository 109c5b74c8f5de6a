/*
 * Feeds playlist texts to parse_playlist, whose result is an error, a MasterPlaylist of qualities
 * or a MediaPlaylist of pieces; small helpers unwrap the outcome a test expects. Addresses come
 * back absolute, resolved against the playlist's own address. Many cases concern what the parser
 * carries from line to line: the current key, a pending byte range, the end of the last range and
 * the piece number. The last tests run the attribute list, byte range and IV parsers on their own.
 */
#include "engine/hls/playlist.h"

#include <gtest/gtest.h>

#include "engine/hls/url.h"

namespace vyk {
namespace {

constexpr const char* kBase = "http://media.test/show/index.m3u8";

// A helper that returns a value cannot use the ASSERT macros, so a failed parse is recorded and an
// empty playlist returned. Callers should therefore check the segment count, or use at(), before
// indexing. A playlist of the other kind makes std::get throw, which also fails the test.
MediaPlaylist media_of(std::string_view text, std::string_view base = kBase) {
  auto parsed = parse_playlist(text, base);
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().to_string());
  if (!parsed.ok()) return {};
  EXPECT_TRUE(std::holds_alternative<MediaPlaylist>(parsed.value()));
  return std::get<MediaPlaylist>(std::move(parsed).value());
}

MasterPlaylist master_of(std::string_view text) {
  auto parsed = parse_playlist(text, kBase);
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().to_string());
  if (!parsed.ok()) return {};
  EXPECT_TRUE(std::holds_alternative<MasterPlaylist>(parsed.value()));
  return std::get<MasterPlaylist>(std::move(parsed).value());
}

// Gives an empty text when the parse unexpectedly succeeds, so a caller's comparison with an error
// text fails as well.
std::string error_of(std::string_view text, std::string_view base = kBase) {
  auto parsed = parse_playlist(text, base);
  EXPECT_FALSE(parsed.ok());
  return parsed.ok() ? std::string() : parsed.error().to_string();
}

TEST(ParsePlaylist, HeaderAfterByteOrderMarksAndBlanksIsAccepted) {
  const auto m =
      media_of("\xEF\xBB\xBF\xEF\xBB\xBF\n  #EXTM3U\n#EXTINF:4,\na.ts\n#EXT-X-ENDLIST\n");
  ASSERT_EQ(m.segments.size(), 1u);
  EXPECT_EQ(m.segments[0].uri, "http://media.test/show/a.ts");
  EXPECT_TRUE(m.ended);
}

// The header is matched with its case, so #extm3u is refused like any other text. A null error in
// a case means that only the "invalid URL: " beginning is checked, not the rest of the message.
TEST(ParsePlaylist, RefusedTexts) {
  struct Case {
    const char* text;
    const char* base;
    const char* error;
  } cases[] = {
      {"#extm3u\na.ts\n", kBase, "not an HLS playlist"},
      {"<html></html>", kBase, "not an HLS playlist"},
      {"", kBase, "not an HLS playlist"},
      // A comment that mentions the tag makes it a master, which then has no variant.
      {"#EXTM3U\n# see #EXT-X-STREAM-INF elsewhere\n#EXTINF:4,\na.ts\n", kBase,
       "the playlist lists no qualities"},
      {"#EXTM3U\n#EXTINF:4,\nhttp://h.test:70000/a.ts\n", kBase, nullptr},  // bad port
      {"#EXTM3U\n#EXTINF:4,\na.ts\n", "not an address", nullptr},
  };
  for (const auto& c : cases) {
    const std::string err = error_of(c.text, c.base);
    if (c.error) {
      EXPECT_EQ(err, std::string("") + c.error) << c.text;
    } else {
      EXPECT_TRUE(err.starts_with("invalid URL: ")) << c.text << " -> " << err;
    }
  }
}

TEST(ParsePlaylist, AddressesOtherThanWebAreRefused) {
  // Pieces, keys, initialisation segments and qualities alike.
  const char* texts[] = {
      "#EXTM3U\n#EXTINF:4,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n",
      "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"file:///etc/key\"\n#EXTINF:4,\na.ts\n",
      "#EXTM3U\n#EXT-X-MAP:URI=\"ftp://h.test/init.mp4\"\n#EXTINF:4,\na.ts\n",
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nftp://h.test/v.m3u8\n",
  };
  // 32 is the length of the expected beginning, 13 characters for "invalid URL: " and 19 for the
  // rest; the scheme that follows differs from case to case.
  for (const char* text : texts) {
    EXPECT_EQ(error_of(text).substr(0, 32), "invalid URL: unsupported scheme ") << text;
  }
  // Relative addresses of an https playlist stay https.
  const auto m = media_of("#EXTM3U\n#EXTINF:1,\n//cdn.test/a.ts\n", "https://h.test/p/x.m3u8");
  // A reference that starts with two slashes brings its own host and takes only the scheme from
  // the base.
  EXPECT_EQ(m.segments.at(0).uri, "https://cdn.test/a.ts");
}

// An address line becomes a variant only when a STREAM-INF line is pending, so orphan.m3u8 is
// dropped, and so is the last STREAM-INF line, which no address follows. TYPE is compared with its
// case, and an audio group without a URI is not recorded.
TEST(ParsePlaylist, MasterVariantsAndAudioGroups) {
  const auto m = master_of(
      "#EXTM3U\n"
      "orphan.m3u8\n"
      "#EXT-X-MEDIA:TYPE=audio,GROUP-ID=\"lower\",URI=\"a1.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",URI=\"a2.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"nouri\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",URI=\"a3.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,AVERAGE-BANDWIDTH=700000,RESOLUTION=640x360,"
      "CODECS=\"avc1.4d401e,mp4a.40.2\",AUDIO=\"aud\"\n"
      "low/index.m3u8\n"
      "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=abc,BANDWIDTH=800000\n"
      "http://other.test/mid.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=+2000000\n"
      "../hi.m3u8?tok=1\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=5\n");
  ASSERT_EQ(m.variants.size(), 3u);
  // A group is recorded once for each of its MEDIA lines, so duplicates stay in the list.
  EXPECT_EQ(m.audio_groups, (std::vector<std::string>{"aud", "aud"}));

  const auto& low = m.variants[0];
  EXPECT_EQ(low.uri, "http://media.test/show/low/index.m3u8");
  EXPECT_EQ(low.bandwidth, 700000u);  // only the second STREAM-INF line counts
  EXPECT_EQ(low.resolution, "640x360");
  EXPECT_EQ(low.codecs, "avc1.4d401e,mp4a.40.2");
  EXPECT_EQ(low.audio, "aud");

  EXPECT_EQ(m.variants[1].uri, "http://other.test/mid.m3u8");
  EXPECT_EQ(m.variants[1].bandwidth, std::nullopt);  // unreadable AVERAGE-BANDWIDTH wins
  EXPECT_EQ(m.variants[1].resolution, std::nullopt);

  EXPECT_EQ(m.variants[2].uri, "http://media.test/hi.m3u8?tok=1");
  // A leading plus sign is accepted in a number.
  EXPECT_EQ(m.variants[2].bandwidth, 2000000u);
}

TEST(ParsePlaylist, MediaSequenceDurationsAndEnd) {
  const auto m = media_of(
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE: 7 \n"
      "#EXTINF:9.5,title, with comma\r\nseg7.ts\r\n"
      "seg8.ts\n"
      "#EXTINF:abc,\nseg9.ts\n");
  ASSERT_EQ(m.segments.size(), 3u);
  EXPECT_EQ(m.segments[0].sequence, 7u);
  EXPECT_EQ(m.segments[1].sequence, 8u);
  EXPECT_EQ(m.segments[2].sequence, 9u);
  EXPECT_DOUBLE_EQ(m.segments[0].duration, 9.5);
  EXPECT_DOUBLE_EQ(m.segments[1].duration, 0);
  EXPECT_DOUBLE_EQ(m.segments[2].duration, 0);
  EXPECT_FALSE(m.ended);
  EXPECT_FALSE(m.drm);
  EXPECT_FALSE(m.init);

  // An unreadable sequence number counts as 0 and does not refuse the playlist.
  EXPECT_EQ(media_of("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:x\na.ts\n").segments.at(0).sequence, 0u);
}

// A range without an offset starts where the last range on the same address ended. With 100@10
// first, that end is 110, so a following 50 covers 110 to 159, even with an unranged piece between
// them.
TEST(ParsePlaylist, ByteRangeChains) {
  struct Case {
    const char* name;
    const char* body;
    // One entry for each piece. ByteRange takes the offset first and the length second, the
    // reverse of the playlist's length@offset: 100@10 is ByteRange{10, 100}.
    std::vector<std::optional<ByteRange>> ranges;
  } cases[] = {
      {"offset continues on the same address",
       "#EXT-X-BYTERANGE:100@0\nall.ts\n#EXT-X-BYTERANGE:50\nall.ts\n",
       {ByteRange{0, 100}, ByteRange{100, 50}}},
      {"another address starts at 0",
       "#EXT-X-BYTERANGE:100@0\nall.ts\n#EXT-X-BYTERANGE:50\nother.ts\n",
       {ByteRange{0, 100}, ByteRange{0, 50}}},
      {"an unranged piece does not break the chain",
       "#EXT-X-BYTERANGE:100@10\nall.ts\nplain.ts\n#EXT-X-BYTERANGE:50\nall.ts\n",
       {ByteRange{10, 100}, std::nullopt, ByteRange{110, 50}}},
      {"unreadable offset counts as missing",
       "#EXT-X-BYTERANGE:100@x\nall.ts\n",
       {ByteRange{0, 100}}},
      {"unreadable length cancels the pending range",
       "#EXT-X-BYTERANGE:100@5\n#EXT-X-BYTERANGE:zz\nall.ts\n",
       {std::nullopt}},
      {"a range is used once",
       "#EXT-X-BYTERANGE:100@5\nall.ts\nall.ts\n",
       {ByteRange{5, 100}, std::nullopt}},
      {"the largest end that fits",
       "#EXT-X-BYTERANGE:1@18446744073709551614\nall.ts\n",
       {ByteRange{18446744073709551614u, 1}}},
  };
  for (const auto& c : cases) {
    const auto m = media_of(std::string("#EXTM3U\n") + c.body);
    // The counts must agree before the loop below indexes both lists.
    ASSERT_EQ(m.segments.size(), c.ranges.size()) << c.name;
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(m.segments[i].range, c.ranges[i]) << c.name << " piece " << i;
    }
  }
}

// Offset plus length has to fit in 64 bits, whether the offset is written or chained, and for the
// initialisation segment as well as for pieces. 1@18446744073709551614 ends exactly on the largest
// value and is accepted in the test above; here 2@18446744073709551615 ends past it.
TEST(ParsePlaylist, ByteRangesPastTheLargestOffsetAreRefused) {
  const char* bodies[] = {
      "#EXT-X-BYTERANGE:2@18446744073709551615\nall.ts\n",
      // The chained offset would wrap around.
      "#EXT-X-BYTERANGE:18446744073709551615@0\nall.ts\n#EXT-X-BYTERANGE:5\nall.ts\n",
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"10@18446744073709551610\"\n",
  };
  for (const char* body : bodies) {
    EXPECT_EQ(error_of(std::string("#EXTM3U\n") + body),
              "a byte range of the playlist is too large")
        << body;
  }
}

TEST(ParsePlaylist, InitialisationSegment) {
  auto m = media_of("#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"500\"\n#EXTINF:1,\na.m4s\n");
  ASSERT_TRUE(m.init);
  EXPECT_EQ(m.init->uri, "http://media.test/show/init.mp4");
  // A range without an offset starts at 0 here, as there is no earlier range to continue.
  EXPECT_EQ(m.init->range, (ByteRange{0, 500}));

  // The MAP line without a URI is ignored and the last one with a URI wins. Its unreadable range
  // is dropped while the address is kept, which leaves the segment without a range.
  m = media_of(
      "#EXTM3U\n#EXT-X-MAP:URI=\"a.mp4\"\n#EXT-X-MAP:BYTERANGE=\"1@2\"\n"
      "#EXT-X-MAP:URI=\"b.mp4\",BYTERANGE=\"bad\"\n");
  ASSERT_TRUE(m.init);
  EXPECT_EQ(m.init->uri, "http://media.test/show/b.mp4");
  EXPECT_EQ(m.init->range, std::nullopt);
}

// A key covers the pieces after its line until the next KEY line replaces or clears it. Attribute
// names, the method and the key format are matched without regard to case. A line without a URI,
// METHOD=NONE and an unsupported method or format all leave the following pieces without a key;
// the unsupported ones also fill in drm.
TEST(ParsePlaylist, KeysAndProtection) {
  const auto m = media_of(
      "#EXTM3U\n"
      "#EXT-X-KEY:method=aes-128,uri=\"k1.bin\",iv=0x1\n"
      "a.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,KEYFORMAT=IDENTITY,URI=\"/k2.bin\"\n"
      "b.ts\n"
      "#EXT-X-KEY:METHOD=AES-128\n"
      "c.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k3\"\n"
      "#EXT-X-KEY:METHOD=NONE\n"
      "d.ts\n"
      "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\"\n"
      "e.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,KEYFORMAT=\"com.apple.streamingkeydelivery\",URI=\"k4\"\n"
      "f.ts\n");
  ASSERT_EQ(m.segments.size(), 6u);
  ASSERT_TRUE(m.segments[0].key);
  EXPECT_EQ(m.segments[0].key->uri, "http://media.test/show/k1.bin");
  // The IV is a 16-byte big-endian number, so 0x1 sets only the last byte.
  Iv one{};
  one[15] = 1;
  EXPECT_EQ(m.segments[0].key->iv, one);
  ASSERT_TRUE(m.segments[1].key);
  EXPECT_EQ(m.segments[1].key->uri, "http://media.test/k2.bin");
  EXPECT_EQ(m.segments[1].key->iv, std::nullopt);
  for (int i = 2; i < 6; ++i) EXPECT_FALSE(m.segments[i].key) << i;
  // The text is the method, a space and the key format, with identity standing in when the line
  // gives no format.
  EXPECT_EQ(m.drm, "SAMPLE-AES identity");  // the second unsupported key changes nothing

  // A KEY line without a method counts as unsupported too, and its empty method leaves the text
  // starting with the space.
  EXPECT_EQ(media_of("#EXTM3U\n#EXT-X-KEY:\na.ts\n").drm, " identity");
}

// A key line's record is one for all the pieces it covers, however long its address: a playlist
// of a 1 MiB key address and thousands of pieces holds the address once.
TEST(ParsePlaylist, PiecesShareTheirKeyLine) {
  std::string text =
      "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + std::string(1 << 20, 'k') + "\"\n";
  for (int i = 0; i < 3000; ++i) text += "#EXTINF:2,\n" + std::to_string(i) + ".ts\n";
  text += "#EXT-X-KEY:METHOD=AES-128,URI=\"other\"\nlast.ts\n";
  const auto m = media_of(text);
  ASSERT_EQ(m.segments.size(), 3001u);
  ASSERT_TRUE(m.segments.front().key);
  // Comparing lengths keeps a megabyte of address out of the failure message. The expected length
  // is 23 bytes of base plus 1048576 of key name.
  EXPECT_EQ(m.segments.front().key->uri.size(),
            std::string("http://media.test/show/").size() + (1u << 20));
  for (std::size_t i = 1; i < 3000; ++i) {
    // The pointers are compared, not the contents, since equal copies would pass a comparison by
    // value and still cost the memory. The assertion stops at the first mismatch instead of
    // reporting thousands.
    ASSERT_EQ(m.segments[i].key.get(), m.segments.front().key.get()) << i;
  }
  EXPECT_NE(m.segments.back().key.get(), m.segments.front().key.get());
  EXPECT_EQ(m.segments.back().key->uri, "http://media.test/show/other");
}

// Whatever way the parser takes to a piece's address, it is the one the URL parser resolves.
TEST(ParsePlaylist, AddressesAreTheUrlParsersResolution) {
  // The bases differ in what a shortcut could get wrong: a port, query and fragment, no path at
  // all, and a host in capitals with an escape in the path.
  const char* bases[] = {"http://media.test/show/x.m3u8", "https://h.test:8443/a/b/c.m3u8?t=1#f",
                         "http://h.test", "http://H.TEST/%7Euser/p.m3u8"};
  // Plain names stand beside references that joining texts alone may not resolve: dot segments,
  // another host, a lone query, blanks at the ends, escapes and bytes outside ASCII.
  const char* refs[] = {"a.ts",
                        "/v/a.ts",
                        "a.ts?t=1&x=y",
                        "seg~1-2_3.ts",
                        "d/e/f.ts",
                        "./a.ts",
                        "../a.ts",
                        "a/../b.ts",
                        "//cdn.test/a.ts",
                        "a b.ts",
                        "%41.ts",
                        "a//b.ts",
                        "http://o.test/a.ts",
                        "a.ts#frag",
                        "?q=1",
                        "..",
                        "/",
                        "A.TS?X=/../",
                        " a.ts ",
                        "a.ts\t",
                        "caf\xC3\xA9.ts"};
  for (const char* base : bases) {
    for (const char* ref : refs) {
      SCOPED_TRACE(std::string(base) + " + " + ref);
      const auto expected = resolve_uri(ref, base);
      ASSERT_TRUE(expected.ok());
      auto parsed = parse_playlist(std::string("#EXTM3U\n") + ref + "\n", base);
      ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
      const auto& media = std::get<MediaPlaylist>(parsed.value());
      ASSERT_EQ(media.segments.size(), 1u);
      EXPECT_EQ(media.segments[0].uri, expected.value());
    }
  }
}

// The most pieces a playlist may list are taken; one more refuses the playlist with a text.
TEST(ParsePlaylist, PieceCountIsBounded) {
  std::string text = "#EXTM3U\n";
  text.reserve(text.size() + 2 * (kMaxPieces + 1) + 20);
  // A bare address line is already a piece, so two bytes each keep a text at the limit near 2 MB.
  for (std::size_t i = 0; i < kMaxPieces; ++i) text += "a\n";
  EXPECT_EQ(media_of(text + "#EXT-X-ENDLIST\n").segments.size(), kMaxPieces);
  auto refused = parse_playlist(text + "b\n#EXT-X-ENDLIST\n", "http://media.test/show/x.m3u8");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(),
            "the video playlist lists more than 1000000 pieces, more than a download takes");
}

// Names are turned into capitals, and values are split off at the first equals sign, so X=a=b
// keeps "a=b". A comma inside quotes does not end a value, text between the closing quote and the
// next comma is dropped, and an unclosed quote runs to the end. An item without an equals sign is
// skipped, and the later of two equal names wins.
TEST(ParseAttributeList, Forms) {
  struct Case {
    const char* text;
    AttributeList expected;
  } cases[] = {
      {"method=AES-128, Uri=\"a,b\"", {{"METHOD", "AES-128"}, {"URI", "a,b"}}},
      {"A= x y ,B=2", {{"A", "x y"}, {"B", "2"}}},
      {"X=a=b", {{"X", "a=b"}}},
      {"A=\"q\"junk,B=1", {{"A", "q"}, {"B", "1"}}},
      {"A=\"open", {{"A", "open"}}},
      {"A=1,A=2", {{"A", "2"}}},
      {"noequals", {}},
      {"A=1,tail", {{"A", "1"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_attribute_list(c.text), c.expected) << c.text;
}

// ByteRangeSpec holds the length first and then the offset. A missing or unreadable offset stays
// empty so that the playlist parser can chain it, while an unreadable, negative or overflowing
// length voids the whole range.
TEST(ParseByteRange, Forms) {
  struct Case {
    const char* text;
    std::optional<ByteRangeSpec> expected;
  } cases[] = {
      {"100@0", ByteRangeSpec{100, 0}},
      {" 100 @ 20 ", ByteRangeSpec{100, 20}},
      {"100", ByteRangeSpec{100, std::nullopt}},
      {"100@", ByteRangeSpec{100, std::nullopt}},
      {"100@x", ByteRangeSpec{100, std::nullopt}},
      {"+5", ByteRangeSpec{5, std::nullopt}},
      {"x@5", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_byte_range(c.text), c.expected) << c.text;
}

TEST(ParseIv, Forms) {
  Iv one{};
  one[15] = 1;
  Iv full{};
  // Gives 0x0f, 0x1f and so on up to 0xff, the bytes spelled out in the mixed-case text below.
  for (int i = 0; i < 16; ++i) full[i] = static_cast<std::uint8_t>(0x10 * (i % 16) + 0xf);
  // The 0x prefix is required, in either case, and short numbers are filled with zeros on the
  // left. The limit counts digits, not the value: 33 digits are refused even though they spell 1.
  struct Case {
    const char* text;
    std::optional<Iv> expected;
  } cases[] = {
      {"0x1", one},
      {" 0X00000000000000000000000000000001 ", one},
      {"0x0F1F2F3F4F5F6F7F8F9FaFbFcFdFeFfF", full},
      {"1", std::nullopt},
      {"0x000000000000000000000000000000001", std::nullopt},  // 33 digits
      {"0xzz", std::nullopt},
      {"0x\xC3\xA9", std::nullopt},
      {"0x", Iv{}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iv(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace vyk
