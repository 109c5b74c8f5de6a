// The waiting list on its own: what it keeps, what it refuses, and that whatever it kept reaches
// a dialog exactly once, in the order it came.
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/browser/pending.h"

namespace vyk::app::browser {
namespace {

using Outcome = Pending::Outcome;

ipc::BrowserItem folder(std::size_t i) {
  return {.save_dir = "/f/" + std::to_string(i)};
}
ipc::BrowserItem link(std::size_t i) {
  return {.url = "http://a.example/" + std::to_string(i)};
}

const char* name(Outcome o) {
  switch (o) {
    case Outcome::Waits:
      return "Waits";
    case Outcome::AlreadyWaiting:
      return "AlreadyWaiting";
    case Outcome::DialogOpen:
      return "DialogOpen";
    case Outcome::Refused:
      return "Refused";
  }
  return "?";
}

// The list at its real bound: under it, at it and past it, for folders and links. A folder of
// its own (a dialog open, or waiting already) is no new item and never refused.
TEST(PendingStore, KeepsItemsUpToItsBoundAndRefusesPastIt) {
  constexpr std::size_t kBound = Pending::kMaxWaiting;
  static_assert(kBound >= 10'000, "a burst of a thousand folders must be far below the bound");
  const std::string full = "cannot take the folder \"/f/new\": " + std::to_string(kBound) +
                           " links and folders are waiting in Vyk already; try again once fewer "
                           "wait";
  struct Case {
    const char* what;
    std::size_t links, folders;  // waiting before the offer (links first)
    ipc::BrowserItem offered;
    Outcome outcome;
    std::string refusal;
  };
  const ipc::BrowserItem new_folder{.save_dir = "/f/new"};
  const Case cases[] = {
      {"a folder, the list empty", 0, 0, new_folder, Outcome::Waits, ""},
      {"a folder, one under the bound", 0, kBound - 1, new_folder, Outcome::Waits, ""},
      {"a folder, at the bound", 0, kBound, new_folder, Outcome::Refused, full},
      {"a folder, at the bound, links among them", 100, kBound - 100, new_folder, Outcome::Refused,
       full},
      {"a folder that waits, at the bound", 0, kBound, folder(7), Outcome::AlreadyWaiting, ""},
      {"a folder past the links' limit", 100, 0, new_folder, Outcome::Waits, ""},
      {"a link, one under the links' limit", 99, 0, link(1000), Outcome::Waits, ""},
      {"a link, at the links' limit", 100, 0, link(1000), Outcome::Refused,
       "too many links are waiting in Vyk"},
      {"a link, folders filling the links' limit", 0, 100, link(1000), Outcome::Refused,
       "too many links are waiting in Vyk"},
  };
  for (const auto& c : cases) {
    Pending pending;
    for (std::size_t i = 0; i < c.links; ++i)
      ASSERT_EQ(pending.offer(link(i)).outcome, Outcome::Waits);
    for (std::size_t i = 0; i < c.folders; ++i) {
      ASSERT_EQ(pending.offer(folder(i)).outcome, Outcome::Waits) << c.what << " " << i;
    }
    const auto offered = pending.offer(c.offered);
    EXPECT_STREQ(name(offered.outcome), name(c.outcome)) << c.what;
    EXPECT_EQ(offered.refusal, c.refusal) << c.what;
    const bool appended = c.outcome == Outcome::Waits;
    EXPECT_EQ(pending.size(), c.links + c.folders + (appended ? 1 : 0)) << c.what;
  }
}

TEST(PendingStore, AFolderWhoseDialogIsOpenIsNotRefusedWhenTheListIsFull) {
  Pending pending(2);
  ASSERT_EQ(pending.offer(folder(0)).outcome, Outcome::Waits);
  ASSERT_EQ(pending.take().size(), 1u);
  ASSERT_EQ(pending.offer(folder(1)).outcome, Outcome::Waits);
  ASSERT_EQ(pending.offer(folder(2)).outcome, Outcome::Waits);
  EXPECT_EQ(pending.offer(folder(3)).outcome, Outcome::Refused);
  const auto again = pending.offer(folder(0));
  EXPECT_EQ(again.outcome, Outcome::DialogOpen);
  EXPECT_EQ(again.window, "dlg-add-req-1");
}

// Whatever the order of offers, takes, closing dialogs and main pages loading anew, every item
// the list kept is handed out, to a dialog that then opens, exactly once and in the order it was
// kept (so nothing else is), and it refuses only at its bound.
TEST(PendingStore, EveryItemKeptReachesOneDialogInOrder) {
  constexpr std::size_t kBound = 20;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    Pending pending(kBound);
    std::vector<std::string> kept;            // the items answered Waits, in order
    std::vector<std::string> opened;          // the items whose dialogs opened, in order
    std::map<std::string, std::string> open;  // window label → item, dialogs open now
    std::vector<Pending::Handed> unopened;    // handed to the page, window not made yet
    std::size_t next = 0;
    const auto key = [](const ipc::BrowserItem& item) {
      return item.url.empty() ? *item.save_dir : item.url;
    };
    const auto open_handed = [&] {
      for (auto& h : unopened) {
        opened.push_back(key(h.item));
        open[h.window] = key(h.item);
      }
      unopened.clear();
    };
    for (int step = 0; step < 2000; ++step) {
      const auto roll = random() % 10;
      if (roll < 5) {
        // Mostly new items, sometimes a folder again (which waits or is open already).
        const bool again = roll == 0 && next > 0;
        const ipc::BrowserItem item =
            again ? folder(random() % next) : (roll == 1 ? link(next++) : folder(next++));
        const std::size_t before = pending.size();
        const auto offered = pending.offer(item);
        if (offered.outcome == Outcome::Waits) {
          kept.push_back(key(item));
        } else if (offered.outcome == Outcome::Refused) {
          const std::size_t bound =
              item.url.empty() ? kBound : std::min(kBound, ipc::kMaxWaitingLinks);
          EXPECT_GE(before, bound) << "seed " << seed << " step " << step;
        }
      } else if (roll < 7) {
        for (auto& h : pending.take()) unopened.push_back(std::move(h));
      } else if (roll < 8) {
        open_handed();
      } else if (roll < 9 && !open.empty()) {
        auto it = open.begin();
        std::advance(it, random() % open.size());
        pending.dialog_closed(it->first);
        open.erase(it);
      } else {
        // The main page starts anew before it made the windows it was handed.
        unopened.clear();
        pending.forget_unopened([&](const std::string& label) { return open.contains(label); });
      }
    }
    // Drain: every dialog closes, the rest are taken and opened.
    while (pending.size() > 0 || !unopened.empty() || !open.empty()) {
      open_handed();
      for (const auto& [label, item] : open) pending.dialog_closed(label);
      open.clear();
      for (auto& h : pending.take()) unopened.push_back(std::move(h));
      open_handed();
    }
    EXPECT_EQ(opened, kept) << "seed " << seed;
  }
}

}  // namespace
}  // namespace vyk::app::browser
