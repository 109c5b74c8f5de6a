// The link probe against a real loopback server: names, sizes, categories, and HLS playlists
// (media, master, live, protected) written as small texts so every figure is exact.

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "engine/core/json_write.h"
#include "engine/manager/link_probe.h"
#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/gate.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

using test::FileOptions;
using test::Reply;
using test::TestHttpServer;

// Checks what probe_url reports for an address: answers are put on a loopback server, the address
// is probed through a started manager, and the result is compared, in several tests together with
// the requests the server saw. Settings and routes have to be in place before the probe, which
// depends on both while it runs. A plain file is settled by one request, a media playlist takes a
// second, and a master playlist a third, for the media playlist of its first quality. The last
// test needs neither manager nor server: it pins the JSON text of a result built by hand.
class LinkProbeTest : public ManagerTest {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a manager that
  // did not start.
  void SetUp() override { ASSERT_TRUE(start()); }

  // Passes no cancellation token; the test that needs one calls probe_url itself. Note that
  // probe_url takes the referrer before the headers, the reverse of this helper.
  Result<ProbeResult> probe(const std::string& url, std::vector<HeaderPair> headers = {},
                            std::optional<std::string> referrer = std::nullopt) {
    return probe_url(*manager, url, referrer, headers);
  }
  void serve_text(const std::string& path, std::string body,
                  std::optional<std::string> type = std::nullopt) {
    // The handler owns its copies of the body and type, because it answers on the server's side
    // after this call has returned, and may answer the same path more than once.
    server.route(path, [body = std::move(body), type](const test::Request&) {
      Reply r = Reply::text(200, body);
      if (type) r.set_header("Content-Type", *type);
      return r;
    });
  }

  TestHttpServer server;
  // 5000 bytes, the size the plain file cases expect.
  std::shared_ptr<const std::string> content = test::make_content(5000);
};

TEST_F(LinkProbeTest, PlainFilesGetNameSizeAndCategory) {
  struct Case {
    const char* name;
    const char* path;
    FileOptions file;
    const char* file_name;
    std::optional<std::uint64_t> size;
    bool resumable;
    const char* category;
  };
  // A name at the limit of 200 characters: the extension from the type makes the stem give way.
  const std::string long_path = "/files/" + std::string(200, 'a');
  // 196 letters and the four characters of ".pdf" make exactly 200, so four letters of the 200 in
  // the address have to go. Both strings are named variables because the table below keeps bare
  // pointers into them.
  const std::string long_name = std::string(196, 'a') + ".pdf";
  const Case cases[] = {
      {"name from the address",
       "/files/movie.mp4",
       {.content = content},
       "movie.mp4",
       5000,
       true,
       "Videos"},
      {"root path, type with a known extension",
       "/",
       {.content = content, .content_type = "application/pdf"},
       "download.pdf",
       5000,
       true,
       "Documents"},
      {"root path, no type", "/", {.content = content}, "download", 5000, true, "General"},
      {"root path, type without a known extension",
       "/",
       {.content = content, .content_type = "application/x-vyk-unknown"},
       "download",
       5000,
       true,
       "General"},
      {"a name at the limit, type with a known extension",
       long_path.c_str(),
       {.content = content, .content_type = "application/pdf"},
       long_name.c_str(),
       5000,
       true,
       "Documents"},
      {"a dot anywhere keeps the name's form",
       "/tools/tool-1.2",
       {.content = content, .content_type = "application/zip"},
       "tool-1.2",
       5000,
       true,
       "General"},
      {"Content-Disposition wins over the address",
       "/files/movie.mp4",
       {.content = content, .content_disposition = "attachment; filename=\"song.mp3\""},
       "song.mp3",
       5000,
       true,
       "Musics"},
      {"200 without ranges or length",
       "/files/stream.bin",
       {.content = content, .chunked = true},
       "stream.bin",
       std::nullopt,
       false,
       "Programs"},
  };
  for (const auto& c : cases) {
    // Several rows share a path ("/" and "/files/movie.mp4"), so each row sets its route again and
    // probes it before the next row replaces the answer.
    server.route(c.path, test::serve_file(c.file));
    const auto r = probe(server.url(c.path));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(r->file_name, c.file_name) << c.name;
    EXPECT_EQ(r->size, c.size) << c.name;
    EXPECT_EQ(r->resumable, c.resumable) << c.name;
    EXPECT_EQ(r->category, c.category) << c.name;
    // For rows that set no type this also checks that none is made up: the result must be empty,
    // not a default.
    EXPECT_EQ(r->content_type, c.file.content_type) << c.name;
    EXPECT_FALSE(r->stream) << c.name;
    EXPECT_TRUE(r->variants.empty()) << c.name;
    EXPECT_EQ(r->duration, std::nullopt) << c.name;
  }
}

TEST_F(LinkProbeTest, TrimsTheAddressAndReadsOnlyTheHead) {
  server.route("/a.zip", test::serve_file({.content = test::make_content(4 << 20)}));
  const auto r = probe(" \n\t" + server.url("/a.zip") + " \r\n");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->url, server.url("/a.zip"));
  EXPECT_EQ(r->final_url, server.url("/a.zip"));
  // 4 << 20 is 4,194,304 bytes, a size learned from the answer to the single request checked
  // below.
  EXPECT_EQ(r->size, 4u << 20);
  const auto seen = server.requests_for("/a.zip");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // The open range covers the whole file, so one GET can show both the size and whether the server
  // honours ranges; no separate HEAD request is made.
  EXPECT_EQ(seen[0].header("Range"), "bytes=0-");
}

TEST_F(LinkProbeTest, CarriesHeadersAndReferrer) {
  server.route("/h.bin", test::serve_file({.content = content}));
  ASSERT_TRUE(probe(server.url("/h.bin"), {{"Cookie", "k=v"}}, "https://example.org/page").ok());
  const auto seen = server.requests_for("/h.bin");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Cookie"), "k=v");
  EXPECT_EQ(seen[0].header("Referer"), "https://example.org/page");
}

// The category follows the address the user gave, even when a redirect leads elsewhere: a site
// rule for the target host must not apply, while the name comes from the target.
TEST_F(LinkProbeTest, RedirectNamesFromTargetCategoryFromGivenAddress) {
  Settings s = manager->settings();
  Category local;
  local.name = "Local";
  local.icon = "folder";
  local.sites = {"localhost"};
  local.sub_dir = "Local";
  // Put in front of the existing categories so that its site rule is met before the rule that
  // would file an mp3 under Musics.
  s.categories.insert(s.categories.begin(), local);
  ASSERT_TRUE(manager->update_settings(s).ok());

  server.route("/files/song.mp3", test::serve_file({.content = content}));
  server.route("/go", [&](const test::Request&) {
    // The target uses the host name localhost, which the new category lists; the address given to
    // the probe must name the host differently, or both probes would land in Local.
    return Reply::redirect(server.localhost_url("/files/song.mp3"));
  });
  const auto redirected = probe(server.url("/go"));
  ASSERT_TRUE(redirected.ok()) << redirected.error().to_string();
  EXPECT_EQ(redirected->final_url, server.localhost_url("/files/song.mp3"));
  EXPECT_EQ(redirected->file_name, "song.mp3");
  EXPECT_EQ(redirected->category, "Musics");

  const auto direct = probe(server.localhost_url("/files/song.mp3"));
  ASSERT_TRUE(direct.ok());
  // The counterpart: given directly, the same file does fall under Local. Without this check, the
  // Musics result above could simply mean that the site rule never matches.
  EXPECT_EQ(direct->category, "Local");
}

TEST_F(LinkProbeTest, FailuresGiveTheEngineTexts) {
  server.route("/gone", [](const test::Request&) { return Reply::status_only(404); });
  struct Case {
    std::string url;
    std::string text;
  };
  const Case cases[] = {
      {server.url("/gone"), "server returned HTTP 404 Not Found"},
      {"ftp://example.org/a.bin", "invalid URL: unsupported scheme ftp"},
  };
  for (const auto& c : cases) {
    const auto r = probe(c.url);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  // Just the failure is pinned here, not its wording.
  EXPECT_FALSE(probe("not an address").ok());
}

// A server that accepts and never answers (no head, or a playlist whose body never comes) ends the
// probe within the read timeout of the settings (twice that for a playlist), with the text of a
// stall, so that no probe holds its connection and thread for good.
TEST_F(LinkProbeTest, AServerThatNeverAnswersEndsTheProbeInBoundedTime) {
  Settings settings = manager->settings();
  // Kept short because the test really waits for it: about 5 seconds for the plain address and up
  // to 10 for the playlist.
  settings.read_timeout_secs = 5;
  ASSERT_TRUE(manager->update_settings(settings).ok());
  // The server's threads outlive this body: a probe's late request must find the gate open.
  const auto gate = std::make_shared<test::Gate>();
  const test::OpenAtEnd open_at_end(gate);
  server.route("/held", [gate](const test::Request&) {
    gate->pass();
    return Reply::text(200, "late");
  });
  server.route("/held.m3u8", [](const test::Request&) {
    Reply r = Reply::text(200, "#EXTM3U\n#EXT-X-ENDLIST\n");
    // The body stops before its first byte, so the address is recognised as a playlist but its
    // text never comes.
    r.stall_after = 0;
    return r;
  });
  for (const char* path : {"/held", "/held.m3u8"}) {
    SCOPED_TRACE(path);
    const CancellationToken cancel;
    // Runs on its own thread so that this one can watch the time. The lambda borrows the token and
    // the path by reference, which holds because get() below waits for the thread within the same
    // round.
    auto probing = std::async(std::launch::async, [&] {
      return probe_url(*manager, server.url(path), std::nullopt, {}, cancel);
    });
    // Far beyond the bound, so only a probe without one gets here; it is then cancelled.
    if (probing.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      ADD_FAILURE() << "the probe did not end";
      // Without this, get() would wait for good on a probe that has no bound; cancelled, it can
      // return and the test can report its failure.
      cancel.cancel();
    }
    const auto r = probing.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "no data received for too long");
  }
  server.release_stalls();
}

// 2.0 + 2.5 + 1.5 = 6.0 seconds. These values are exact in binary, so the tests can compare the
// duration with plain equality.
constexpr const char* kMediaPlaylist =
    "#EXTM3U\n#EXT-X-TARGETDURATION:3\n"
    "#EXTINF:2.0,\na.ts\n#EXTINF:2.5,\nb.ts\n#EXTINF:1.5,\nc.ts\n#EXT-X-ENDLIST\n";

TEST_F(LinkProbeTest, MediaPlaylistIsAStreamWithItsDuration) {
  serve_text("/v/clip.m3u8", kMediaPlaylist);
  const auto r = probe(server.url("/v/clip.m3u8"));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_TRUE(r->stream);
  EXPECT_TRUE(r->resumable);
  EXPECT_EQ(r->file_name, "clip.ts");
  EXPECT_EQ(r->category, "Videos");
  EXPECT_EQ(r->duration, 6.0);
  // The playlist states lengths in time but no bit rate, so there is nothing to work a size out
  // from.
  EXPECT_EQ(r->size, std::nullopt);
  EXPECT_TRUE(r->variants.empty());
  EXPECT_EQ(server.requests_for("/v/clip.m3u8").size(), 2u);  // the probe, then the playlist
}

TEST_F(LinkProbeTest, RecognisesPlaylistsByTypeOrExtension) {
  struct Case {
    const char* path;
    std::optional<std::string> type;
  };
  // One row per way in: a type with no extension to help, an upper-case extension with no type
  // set, and an extension that outweighs a type saying plain text.
  const Case cases[] = {
      {"/watch", "application/vnd.apple.mpegurl"},
      {"/v/LIST.M3U", std::nullopt},
      {"/v/list.m3u8", "text/plain"},
  };
  for (const auto& c : cases) {
    serve_text(c.path, kMediaPlaylist, c.type);
    const auto r = probe(server.url(c.path));
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().to_string();
    EXPECT_TRUE(r->stream) << c.path;
    EXPECT_EQ(r->duration, 6.0) << c.path;
  }
}

TEST_F(LinkProbeTest, MasterPlaylistListsEveryQualityBestFirst) {
  serve_text(
      "/m/master.m3u8",
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",URI=\"audio.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,mp4a.40.2\"\n"
      "low.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080,AUDIO=\"aud\"\n"
      "separate.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2400000,AVERAGE-BANDWIDTH=2000000,RESOLUTION=1280x720\n"
      "hi.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\n"
      "sound.m3u8\n");
  // Of the four qualities just this one has a playlist on the server; its 6 seconds stand for the
  // duration of them all.
  serve_text("/m/hi.m3u8", kMediaPlaylist);
  const auto r = probe(server.url("/m/master.m3u8"));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_TRUE(r->stream);
  EXPECT_EQ(r->final_url, server.url("/m/master.m3u8"));
  EXPECT_EQ(r->file_name, "video.ts");  // "master" is no name for a video
  EXPECT_EQ(r->duration, 6.0);
  // Bits per second times seconds over 8: 2,000,000 * 6 / 8 = 1,500,000 bytes. The average rate is
  // used where it is given; the peak of 2,400,000 would make 1,800,000.
  EXPECT_EQ(r->size, 2'000'000u * 6 / 8);

  std::vector<std::string> order;
  for (const auto& v : r->variants) order.push_back(v.url.substr(v.url.rfind('/') + 1));
  // Bandwidth alone does not decide: separate.m3u8 has the highest, 5,000,000, but its sound lies
  // in another playlist, so it comes last, even after the quality that is sound alone.
  EXPECT_EQ(order,
            (std::vector<std::string>{"hi.m3u8", "low.m3u8", "sound.m3u8", "separate.m3u8"}));
  // Stops the test here if the count is wrong, since the lines below index up to 3.
  ASSERT_EQ(r->variants.size(), 4u);
  const StreamVariant& best = r->variants[0];
  EXPECT_EQ(best.url, server.url("/m/hi.m3u8"));
  EXPECT_EQ(best.bandwidth, 2'000'000u);
  EXPECT_EQ(best.resolution, "1280x720");
  EXPECT_EQ(best.size, 1'500'000u);
  EXPECT_TRUE(r->variants[2].audio_only);
  EXPECT_TRUE(r->variants[3].video_only);
  // 3,750,000 bytes: its own rate with the duration read from the first quality, as its own
  // playlist is never fetched.
  EXPECT_EQ(r->variants[3].size, 5'000'000u * 6 / 8);
  // The probe, the master, the first quality's media playlist; no piece.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(LinkProbeTest, RefusesWhatCannotBeSaved) {
  struct Case {
    const char* name;
    std::string playlist;
    std::string text;
  };
  // All four are served under an .m3u8 address, so each is taken for a playlist, even the HTML
  // page, and fails on its content. The second row also lacks the end tag; the protection is
  // reported first, as waiting for the broadcast to finish would not help.
  const Case cases[] = {
      {"live", "#EXTM3U\n#EXTINF:2,\na.ts\n",
       "this is a live broadcast; only finished videos can be downloaded"},
      {"protected and live: the protection is named",
       "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://"
       "k\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
       "#EXTINF:2,\na.ts\n",
       "this video is protected (DRM: SAMPLE-AES com.apple.streamingkeydelivery) and cannot be "
       "saved"},
      {"nested master", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\ninner.m3u8\n",
       "nested master playlists are not supported"},
      {"not a playlist", "<html></html>", "not an HLS playlist"},
  };
  // The nested case names inner.m3u8 relative to /n/p.m3u8, so it is fetched from here and turns
  // out to be a master again.
  serve_text("/n/inner.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nx.m3u8\n");
  for (const auto& c : cases) {
    serve_text("/n/p.m3u8", c.playlist);
    const auto r = probe(server.url("/n/p.m3u8"));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().to_string(), c.text) << c.name;
  }
}

TEST_F(LinkProbeTest, EndedPlaylistWithoutPiecesHasNoSize) {
  serve_text("/e/empty.m3u8", "#EXTM3U\n#EXT-X-ENDLIST\n");
  const auto r = probe(server.url("/e/empty.m3u8"));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->duration, 0.0);
  // An ended playlist with no pieces is a valid answer of zero length; its size stays unknown
  // rather than becoming 0.
  EXPECT_EQ(r->size, std::nullopt);
}

TEST(ProbeResultJson, KeysInOrderAndNullsWritten) {
  ProbeResult r;
  r.url = "http://h/a";
  r.final_url = "http://h/a";
  r.file_name = "a";
  r.category = "General";
  // The values are positional, in the order of the keys expected below: the two flags are
  // video_only, then audio_only. Swapping fields of the same type would still compile.
  r.variants = {
      StreamVariant{"http://h/v.m3u8", 1000, std::nullopt, "mp4a.40.2", false, true, std::nullopt}};
  // Compared as one string, so key order, spacing and the nulls for empty values are all part of
  // what is checked.
  EXPECT_EQ(json::to_json(r),
            "{\"url\":\"http://h/a\",\"final_url\":\"http://h/a\",\"file_name\":\"a\","
            "\"size\":null,\"resumable\":false,\"content_type\":null,\"category\":\"General\","
            "\"stream\":false,\"variants\":[{\"url\":\"http://h/v.m3u8\",\"bandwidth\":1000,"
            "\"resolution\":null,\"codecs\":\"mp4a.40.2\",\"video_only\":false,"
            "\"audio_only\":true,\"size\":null}],\"duration\":null}");
}

}  // namespace
}  // namespace vyk
