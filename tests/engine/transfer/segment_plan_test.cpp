// The range table: handing out and splitting ranges, durable offsets, publishing, and the check of
// a table read from disk.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "engine/transfer/segment_plan.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

constexpr std::uint64_t KiB = 1024, MiB = 1024 * 1024;

std::shared_ptr<SegmentPlan> make_plan(std::vector<Segment> segments, std::uint64_t min_segment,
                                       bool resumable = true,
                                       CancellationToken cancel = CancellationToken()) {
  SegmentPlan::Config config;
  config.transfer.stats = std::make_shared<LiveStats>();
  config.transfer.limiter = std::make_shared<SpeedLimiter>(0);
  config.min_segment = min_segment;
  config.resumable = resumable;
  config.transfer.cancel = cancel;
  return std::make_shared<SegmentPlan>(std::move(config), segments);
}

Segment seg(std::uint64_t start, std::uint64_t end, std::uint64_t pos, std::uint64_t durable) {
  return Segment{.start = start, .end = end, .pos = pos, .durable = durable};
}

TEST(SegmentPlan, TakesIdleSlotsThenSplitsTheBusiestInHalf) {
  auto plan = make_plan({seg(0, 100 * MiB, 0, 0)}, 512 * KiB);
  EXPECT_EQ(plan->next_segment(std::nullopt), 0u);
  EXPECT_EQ(plan->next_segment(std::nullopt), 1u);
  auto slots = plan->slots();
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].end, 50 * MiB);
  EXPECT_EQ(slots[1].start, 50 * MiB);
  EXPECT_EQ(slots[1].end, 100 * MiB);
  EXPECT_TRUE(slots[1].active);
  EXPECT_TRUE(plan->take_dirty());
  EXPECT_FALSE(plan->take_dirty());
}

TEST(SegmentPlan, SplitsOnlyRangesOfTwiceTheMinimum) {
  struct Case {
    std::uint64_t remaining;
    std::uint64_t min_segment;
    bool splits;
  } cases[] = {
      {MiB - 1, 512 * KiB, false},
      {MiB, 512 * KiB, true},
      {MiB, 1, true},                  // the minimum never goes below 64 KiB...
      {128 * KiB - 1, 1, false},       // ...so 128 KiB - 1 stays whole
      {100 * MiB, UINT64_MAX, false},  // twice a huge minimum saturates instead of wrapping
  };
  for (const auto& c : cases) {
    auto plan = make_plan({seg(0, c.remaining, 0, 0)}, c.min_segment);
    ASSERT_EQ(plan->next_segment(std::nullopt), 0u);
    EXPECT_EQ(plan->next_segment(std::nullopt).has_value(), c.splits)
        << c.remaining << " / " << c.min_segment;
  }
}

TEST(SegmentPlan, ATieSplitsTheLaterSlotAndSplitPointsAreAligned) {
  auto plan = make_plan({seg(0, 4 * MiB, 0, 0), seg(4 * MiB, 8 * MiB, 4 * MiB, 4 * MiB)}, 64 * KiB);
  ASSERT_EQ(plan->next_segment(std::nullopt), 0u);
  ASSERT_EQ(plan->next_segment(std::nullopt), 1u);
  ASSERT_EQ(plan->next_segment(std::nullopt), 2u);
  const auto slots = plan->slots();
  EXPECT_EQ(slots[1].end, 6 * MiB);
  EXPECT_EQ(slots[2].start, 6 * MiB);
  // From an odd position the split lands on a 64 KiB boundary below the middle.
  auto odd = make_plan({seg(0, 1000 * KiB + 5, 3, 0)}, 64 * KiB);
  ASSERT_EQ(odd->next_segment(std::nullopt), 0u);
  ASSERT_EQ(odd->next_segment(std::nullopt), 1u);
  EXPECT_EQ(odd->slots()[1].start % (64 * KiB), 0u);
}

TEST(SegmentPlan, WithoutRangesThereIsOnlyOneConnection) {
  auto plan = make_plan({seg(0, 100 * MiB, 0, 0)}, 512 * KiB, /*resumable=*/false);
  EXPECT_EQ(plan->next_segment(std::nullopt), 0u);
  EXPECT_EQ(plan->next_segment(std::nullopt), std::nullopt);
  EXPECT_EQ(plan->slots().size(), 1u);
}

TEST(SegmentPlan, AWorkerThatFinishedTakesTheNextIdleSlot) {
  auto plan = make_plan({seg(0, 10, 10, 10), seg(10, 20, 10, 10), seg(20, 30, 25, 25)}, 64 * KiB);
  EXPECT_EQ(plan->next_segment(std::nullopt), 1u);  // slot 0 is finished
  EXPECT_EQ(plan->advance(1, 10), 10u);
  EXPECT_EQ(plan->next_segment(1), 2u);  // finished 1, takes 2
  EXPECT_FALSE(plan->slots()[1].active);
  // A slot given up unfinished is the first to be handed out again.
  EXPECT_EQ(plan->next_segment(2), 2u);
}

TEST(SegmentPlan, AdvanceTakesOnlyWhatBelongsToTheSlot) {
  auto plan = make_plan({seg(0, 100, 0, 0)}, 64 * KiB);
  ASSERT_EQ(plan->next_segment(std::nullopt), 0u);
  EXPECT_EQ(plan->advance(0, 60), 60u);
  EXPECT_EQ(plan->advance(0, 60), 40u);
  EXPECT_EQ(plan->advance(0, 60), 0u);
  EXPECT_EQ(plan->range(0).pos, 100u);
}

TEST(SegmentPlan, DurableFollowsFlushedPositionsOnlyForward) {
  test::TempDir dir;
  const auto path = dir.write("part", std::string(4096, 'x'));
  auto handle = FileHandle::open_existing_for_write(path).value();
  auto plan = make_plan({seg(0, 1000, 0, 0), seg(1000, 2000, 1500, 1500)}, 64 * KiB);
  PartWriter writer(FileHandle::open_existing_for_write(path).value(), 4096);
  ASSERT_EQ(plan->next_segment(std::nullopt), 0u);
  ASSERT_TRUE(writer.seek(0).ok());
  plan->advance(0, 300);
  ASSERT_TRUE(writer.write(std::string(300, 'a')).ok());
  ASSERT_TRUE(plan->sync_durable(handle).ok());
  EXPECT_EQ(plan->slots()[0].durable, 0u);  // received, not yet flushed: not durable
  ASSERT_TRUE(plan->flush_slot(writer, 0).ok());
  ASSERT_TRUE(plan->sync_durable(handle).ok());
  EXPECT_EQ(plan->slots()[0].durable, 300u);
  EXPECT_EQ(plan->slots()[1].durable, 1500u);  // never below where it stood
  plan->advance(0, 200);                       // pos 500, flushed still 300
  ASSERT_TRUE(plan->sync_durable(handle).ok());
  EXPECT_EQ(plan->slots()[0].durable, 300u);
  for (const auto& s : plan->slots()) {
    EXPECT_LE(s.start, s.durable);
    EXPECT_LE(s.durable, s.pos);
  }
}

// Connections take bytes into their writers while the job writes the writers' buffers out and
// syncs, in any order the threads allow: the loop's pieces go in with the writer held, a limited
// connection's chunk is counted first and written a moment later, a connection flushes and moves
// on to another range, ranges split. After every sync each range's bytes up to its durable offset
// are the server's bytes on disk, and flushed never passes pos.
TEST(SegmentPlan, DurableBytesAreOnDiskWhateverTheOrder) {
  // Each sync flushes the file to disk, the slow part: few of them, spread over the steps.
  constexpr std::uint64_t kSize = 256 * KiB;
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const auto pick = [&](std::uint64_t n) {
      return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random);
    };
    const auto content = test::make_content(kSize, seed);
    test::TempDir dir;
    const auto path = dir.write("part", std::string(kSize, '\0'));
    auto job_handle = FileHandle::open_existing_for_write(path).value();
    auto plan = make_plan({seg(0, kSize, 0, 0)}, 64 * KiB);
    struct Connection {
      std::shared_ptr<PartWriter> writer;
      std::optional<std::size_t> slot;
      // A limited connection's chunk, counted by the plan and not yet handed to the writer.
      std::optional<std::pair<std::uint64_t, std::uint64_t>> counted;  // offset, length
    };
    std::vector<Connection> connections(3);
    for (auto& c : connections) {
      c.writer =
          std::make_shared<PartWriter>(FileHandle::open_existing_for_write(path).value(), 8 * KiB);
      plan->add_writer(c.writer);
    }
    const auto bytes_at = [&](std::uint64_t offset, std::uint64_t n) {
      return std::span<const char>(content->data() + offset, n);
    };
    for (int step = 0; step < 300; ++step) {
      Connection& c = connections[pick(connections.size())];
      if (c.counted) {
        ASSERT_TRUE(c.writer->write(bytes_at(c.counted->first, c.counted->second)).ok());
        c.counted.reset();
        continue;
      }
      if (!c.slot || plan->range(*c.slot).pos >= plan->range(*c.slot).end || pick(20) == 0) {
        if (c.slot) {
          ASSERT_TRUE(plan->flush_slot(*c.writer, *c.slot).ok());
        }
        c.slot = plan->next_segment(c.slot);
        if (c.slot) {
          ASSERT_TRUE(c.writer->seek(plan->range(*c.slot).pos).ok());
        }
        continue;
      }
      const auto [pos, end] = plan->range(*c.slot);
      const std::uint64_t wanted = std::min<std::uint64_t>(1 + pick(3000), end - pos);
      switch (pick(10)) {
        case 0:  // a limited chunk: counted now, written at this connection's next step
          c.counted.emplace(pos, plan->advance(*c.slot, wanted));
          break;
        case 1:
          ASSERT_TRUE(plan->flush_slot(*c.writer, *c.slot).ok());
          break;
        case 2: {  // the job's sync
          ASSERT_TRUE(plan->sync_durable(job_handle).ok());
          const auto on_disk = test::read_file(path).value();
          for (const auto& s : plan->slots()) {
            ASSERT_LE(s.flushed, s.pos);
            ASSERT_TRUE(on_disk.compare(s.start, s.durable - s.start, *content, s.start,
                                        s.durable - s.start) == 0)
                << "range at " << s.start << " durable to " << s.durable;
          }
          break;
        }
        default: {  // a poured piece; one that does not fit waits for the connection's flush
          bool fits = false;
          const auto left = c.writer->try_buffer(bytes_at(pos, wanted), [&](std::size_t room) {
            fits = wanted <= room;
            return fits ? plan->advance(*c.slot, wanted) : 0;
          });
          ASSERT_TRUE(left.has_value());
          if (!fits) {
            ASSERT_TRUE(plan->flush_slot(*c.writer, *c.slot).ok());
          }
        }
      }
    }
  }
}

TEST(SegmentPlan, PublishMergesFinishedDurableNeighbours) {
  CancellationToken cancel;
  auto plan = make_plan({seg(0, 10, 10, 10), seg(10, 20, 20, 15), seg(20, 30, 22, 21)}, 64 * KiB,
                        true, cancel);
  ASSERT_EQ(plan->next_segment(std::nullopt), 2u);
  LockedRecord record;
  LiveStats stats;
  plan->publish(record, stats);
  std::vector<Segment> expected = {seg(0, 20, 20, 15), seg(20, 30, 22, 21)};
  expected[1].active = true;
  EXPECT_EQ(record.record.segments, expected);
  EXPECT_EQ(record.record.downloaded, 22u);
  EXPECT_EQ(stats.downloaded.load(), 22u);
  // Once cancelled, nothing is shown as active even while its worker winds down.
  cancel.cancel();
  plan->publish(record, stats);
  EXPECT_FALSE(record.record.segments[1].active);
}

TEST(SegmentsValid, OnlyATableThatTilesTheFile) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    bool valid;
  } cases[] = {
      {"one range", {seg(0, 100, 40, 30)}, true},
      {"finished pieces", {seg(0, 50, 50, 50), seg(50, 100, 60, 55)}, true},
      {"empty table", {}, false},
      {"durable beyond pos", {seg(0, 100, 40, 50)}, false},
      {"pos beyond end", {seg(0, 100, 140, 30)}, false},
      {"end beyond size", {seg(0, 200, 0, 0)}, false},
      {"short of the size", {seg(0, 50, 0, 0)}, false},
      {"overlap", {seg(0, 60, 0, 0), seg(50, 100, 50, 50)}, false},
      {"gap", {seg(0, 40, 0, 0), seg(50, 100, 50, 50)}, false},
      {"unsorted", {seg(50, 100, 50, 50), seg(0, 50, 0, 0)}, false},
      {"not from zero", {seg(10, 100, 10, 10)}, false},
      {"unknown end", {seg(0, UINT64_MAX, 0, 0)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(segments_valid(c.segments, 100), c.valid) << c.name;
  EXPECT_TRUE(segments_valid({seg(0, 0, 0, 0)}, 0));
}

}  // namespace
}  // namespace vyk
