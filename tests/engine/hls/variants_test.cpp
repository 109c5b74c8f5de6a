/*
 * Checks how the qualities of a master playlist are ordered, looked up and described, and how a
 * stream's file gets its extension and name. Whether a quality's sound is in a separate stream
 * drives both the order and the video_only flag, and it depends on the playlist's audio_groups,
 * not on the quality alone. The naming tests go from the pieces' addresses to an extension, then
 * from a suggested name and an extension to a file name.
 */
#include "engine/hls/variants.h"

#include <gtest/gtest.h>

#include "engine/hls/stream_names.h"
#include "engine/transfer/file_names.h"

namespace vyk {
namespace {

MasterVariant variant(std::string uri, std::optional<std::uint64_t> bw,
                      std::optional<std::string> audio = std::nullopt,
                      std::optional<std::string> codecs = std::nullopt) {
  MasterVariant v;
  v.uri = std::move(uri);
  v.bandwidth = bw;
  v.audio = std::move(audio);
  v.codecs = std::move(codecs);
  return v;
}

std::vector<std::string> uris(const std::vector<const MasterVariant*>& order) {
  std::vector<std::string> out;
  for (const auto* v : order) out.push_back(v->uri);
  return out;
}

TEST(SortVariants, SoundInsideFirstThenBandwidthDescendingStable) {
  MasterPlaylist m;
  m.audio_groups = {"aud"};
  m.variants = {variant("a", 800000), variant("b", std::nullopt), variant("c", 2000000, "aud"),
                variant("d", 800000, "other"), variant("e", 900000)};
  // c has the highest bandwidth but comes last, because its sound is in the listed group aud. d
  // names a group that the playlist does not list, so it counts as having its sound inside. a and
  // d tie at 800000 and keep their playlist order, and b, without a bandwidth, ends its half.
  EXPECT_EQ(uris(sort_variants(m)), (std::vector<std::string>{"e", "a", "d", "b", "c"}));
}

TEST(FindVariantByUri, ExactTextInPlaylistOrder) {
  std::vector<MasterVariant> vs = {variant("x", 1), variant("y", 2), variant("y", 3)};
  // The result points into the vector passed in, so it is valid only as long as that vector is
  // unchanged. Of two equal addresses the first is found.
  EXPECT_EQ(find_variant_by_uri(vs, "y"), &vs[1]);
  EXPECT_EQ(find_variant_by_uri(vs, "Y"), nullptr);
}

// The group name must match with its case, and a null variant is accepted and has no separate
// audio.
TEST(HasSeparateAudio, Cases) {
  const std::vector<std::string> groups = {"aud"};
  const MasterVariant with = variant("u", 1, "aud");
  const MasterVariant other = variant("u", 1, "AUD");
  const MasterVariant none = variant("u", 1);
  EXPECT_TRUE(has_separate_audio(&with, groups));
  EXPECT_FALSE(has_separate_audio(&other, groups));
  EXPECT_FALSE(has_separate_audio(&none, groups));
  EXPECT_FALSE(has_separate_audio(nullptr, groups));
}

// The size is bandwidth times duration over 8, so 800000 bits per second for 1.5 seconds give
// 150000 bytes; it stays unknown when either is 0 and stops at the largest 64-bit value.
// audio_only needs a codec list that names audio codecs alone, in any case.
TEST(ProbeVariants, FlagsAndSizes) {
  struct Case {
    std::optional<std::uint64_t> bandwidth;
    std::optional<std::string> codecs;
    double duration;
    bool audio_only;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {800000, "avc1.64001f,mp4a.40.2", 10, false, 1000000},
      {800000, "mp4a.40.2", 0, true, std::nullopt},
      {800000, "MP4A.40.5, EC-3", 10, true, 1000000},
      {800000, "ac-3", 1.5, true, 150000},
      {800000, "", 10, false, 1000000},
      {std::nullopt, std::nullopt, 10, false, std::nullopt},
      {0, std::nullopt, 10, false, std::nullopt},
      {18446744073709551615u, std::nullopt, 1e6, false, 18446744073709551615u},
  };
  for (const auto& c : cases) {
    MasterPlaylist m;
    m.variants = {variant("http://h.test/v.m3u8", c.bandwidth, std::nullopt, c.codecs)};
    m.variants[0].resolution = "1280x720";
    const auto out = probe_variants(m, c.duration);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].url, "http://h.test/v.m3u8");
    EXPECT_EQ(out[0].resolution, "1280x720");
    EXPECT_EQ(out[0].codecs, c.codecs);
    EXPECT_EQ(out[0].audio_only, c.audio_only) << c.codecs.value_or("-");
    EXPECT_EQ(out[0].size, c.size) << c.codecs.value_or("-");
    EXPECT_FALSE(out[0].video_only);
  }
}

TEST(ProbeVariants, VideoOnlyAndOrder) {
  MasterPlaylist m;
  m.audio_groups = {"aud"};
  m.variants = {variant("sep", 5000000, "aud"), variant("in", 1000000)};
  // A duration of 0 leaves the sizes unknown, which does not affect the order or the flags.
  const auto out = probe_variants(m, 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].url, "in");
  EXPECT_FALSE(out[0].video_only);
  EXPECT_EQ(out[1].url, "sep");
  EXPECT_TRUE(out[1].video_only);
  EXPECT_EQ(nested_master_error(), "nested master playlists are not supported");
}

MediaPlaylist pieces(std::vector<std::string> uris, bool init = false) {
  MediaPlaylist m;
  for (auto& u : uris) {
    MediaSegment s;
    s.uri = std::move(u);
    m.segments.push_back(std::move(s));
  }
  if (init) m.init = InitSegment{"http://h.test/init.mp4", std::nullopt};
  return m;
}

// An initialisation segment means mp4 whatever the pieces are called. Otherwise the first piece's
// path decides, without regard to case and without its query or fragment, so x?f=a.mp4 is not
// taken for mp4. An unknown ending, an unreadable address or an empty list falls back to ts.
TEST(StreamExtension, Cases) {
  struct Case {
    MediaPlaylist media;
    const char* ext;
  } cases[] = {
      {pieces({"http://h.test/a.ts"}, true), "mp4"},
      {pieces({"http://h.test/a.M4S?token=1"}), "mp4"},
      {pieces({"http://h.test/a.mp4"}), "mp4"},
      {pieces({"http://h.test/a.m4v#x"}), "mp4"},
      {pieces({"http://h.test/a.aac", "http://h.test/b.ts"}), "aac"},
      {pieces({"http://h.test/a.MP3"}), "mp3"},
      {pieces({"http://h.test/a.ts"}), "ts"},
      {pieces({"http://h.test/x?f=a.mp4"}), "ts"},
      {pieces({"not a url.mp4"}), "ts"},
      {pieces({}), "ts"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stream_extension(c.media), c.ext)
        << (c.media.segments.empty() ? "" : c.media.segments[0].uri);
  }
}

// A playlist ending is removed first, and a stem that is empty or one of the generic index, master
// and playlist then becomes video. Another extension is kept, which is why index.html stays whole.
TEST(StreamFileName, Cases) {
  struct Case {
    const char* name;
    const char* ext;
    const char* expected;
  } cases[] = {
      {"index.m3u8", "ts", "video.ts"},
      {"MASTER.M3U8", "ts", "video.ts"},
      {"Playlist.m3u", "ts", "video.ts"},
      {".m3u8", "ts", "video.ts"},
      {"movie.m3u8", "ts", "movie.ts"},
      {"movie", "ts", "movie.ts"},
      {"movie.mp4", "ts", "movie.mp4"},
      {"index.html", "ts", "index.html"},
      {"", "ts", "video.ts"},
      {"Index", "mp4", "video.mp4"},
      {"Film.M3U8", "aac", "Film.aac"},
      {"a.b.m3u8", "mp3", "a.b.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(stream_file_name(c.name, c.ext), c.expected) << c.name;
}

// The name with its extension is a name the program would choose: within the limits (the stem
// gives way), and nothing that sanitising would change.
TEST(StreamFileName, IsHeldToTheRulesOfAFileName) {
  // 238 letters are cut to 197 so that the name with .ts is 200 bytes, while 190 letters fit
  // untouched. con is a reserved device name on Windows and gets an underscore in front.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(238, 'a'), std::string(197, 'a') + ".ts"},
      {std::string(190, 'a') + ".m3u8", std::string(190, 'a') + ".ts"},
      {"clip.\u2000", "clip"},
      {"../x/..", "video.ts"},
      {"con.m3u8", "_con.ts"},
  };
  for (const auto& [suggested, expected] : cases) {
    const std::string name = stream_file_name(suggested, "ts");
    EXPECT_EQ(name, expected) << suggested;
    EXPECT_TRUE(is_chosen_file_name(name)) << suggested;
  }
}

}  // namespace
}  // namespace vyk
