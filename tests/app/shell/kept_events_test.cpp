// The events a window keeps for its starting page: what is handed over, in which order, and what
// is dropped.
#include "app/shell/kept_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyk::app::shell {
namespace {

using Payloads = std::vector<std::string>;

TEST(KeptEvents, HandsOverEachNameInOrderOnceThePageListens) {
  KeptEvents kept;
  kept.start();
  EXPECT_TRUE(kept.keep("vyk://browser-batch", R"({"added":1})"));
  EXPECT_TRUE(kept.keep("vyk://tray", R"("add")"));
  EXPECT_TRUE(kept.keep("vyk://browser-batch", R"({"added":2})"));

  EXPECT_EQ(kept.listens("vyk://browser-batch"), (Payloads{R"({"added":1})", R"({"added":2})"}));
  // Heard from now on: nothing more is kept of it, and a second listener gets nothing again.
  EXPECT_FALSE(kept.keep("vyk://browser-batch", R"({"added":3})"));
  EXPECT_TRUE(kept.listens("vyk://browser-batch").empty());
  EXPECT_EQ(kept.listens("vyk://tray"), Payloads{R"("add")"});
}

TEST(KeptEvents, KeepsOnlyTheLatestProgressAndABoundedNumber) {
  KeptEvents kept;
  kept.start();
  kept.keep("vyk://event", R"({"type":"progress","data":[1]})");
  kept.keep("vyk://event", R"({"type":"list_changed"})");
  kept.keep("vyk://event", R"({"type":"progress","data":[2]})");
  EXPECT_EQ(kept.listens("vyk://event"),
            (Payloads{R"({"type":"list_changed"})", R"({"type":"progress","data":[2]})"}));

  for (std::size_t i = 0; i < KeptEvents::kMostUnheard + 10; ++i) {
    kept.keep("vyk://tray", std::to_string(i));
  }
  const Payloads tray = kept.listens("vyk://tray");
  ASSERT_EQ(tray.size(), KeptEvents::kMostUnheard);
  EXPECT_EQ(tray.front(), "10");  // the oldest went first
  EXPECT_EQ(tray.back(), std::to_string(KeptEvents::kMostUnheard + 9));
}

TEST(KeptEvents, KeepsNothingOutsideAPageStartAndDropsTheUnheardWhenThePageDrew) {
  KeptEvents kept;
  EXPECT_FALSE(kept.keep("vyk://tray", R"("add")"));  // no page starts
  kept.start();
  kept.keep("vyk://tray", R"("add")");
  kept.stop();
  EXPECT_FALSE(kept.keep("vyk://tray", R"("start_all")"));
  kept.start();  // a page loaded anew listens to nothing yet, and nothing old waits for it
  EXPECT_TRUE(kept.listens("vyk://tray").empty());
}

}  // namespace
}  // namespace vyk::app::shell
