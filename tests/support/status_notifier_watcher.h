#pragma once
// A stand-in for a panel's org.kde.StatusNotifierWatcher on the session bus (tests run inside
// `dbus-run-session`). It takes registrations as a real watcher does, in the name form (the item's
// bus name, its object at "/StatusNotifierItem") and the path form (an object path of the caller),
// forgets an item once its name leaves the bus, and records what it holds. It serves the bus from
// a thread and main context of its own, so the code under test may block on it or run its own
// main loop on the test's thread.
//
//   auto watcher = vyk::test::StatusNotifierWatcher::start().value();
//   ... start what registers a tray icon ...
//   watcher->wait_until([](auto& items) { return items.size() == 1; });
//   items[0].bus_name, items[0].object_path  // where to read the item's properties
//
// The program vyk-sni-watcher runs one until SIGTERM or SIGINT, for tests of the whole
// application.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/result.h"

namespace vyk::test {

class StatusNotifierWatcher {
 public:
  struct Item {
    std::string service;  // as the item registered it
    std::string bus_name;
    std::string object_path;

    bool operator==(const Item&) const = default;
  };

  struct Options {
    // Whether a host (the part of a panel that draws the icons) is there from the start.
    bool host = true;
    // Called on the watcher's thread for every item taken (true) or forgotten (false).
    std::function<void(bool registered, const Item& item)> on_change;
  };

  // Owns the watcher's name on the session bus before it returns; an error text when there is no
  // session bus or the name is taken.
  static Result<std::unique_ptr<StatusNotifierWatcher>, std::string> start(Options options);
  static Result<std::unique_ptr<StatusNotifierWatcher>, std::string> start() {
    return start(Options{});
  }

  // Leaves the bus, so the watcher's name goes away as when a panel quits.
  ~StatusNotifierWatcher();
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  std::vector<Item> items() const;
  // Every item taken so far, forgotten ones included, in order.
  std::vector<Item> registrations() const;
  bool wait_until(const std::function<bool(const std::vector<Item>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // A host appears: IsStatusNotifierHostRegistered turns true and StatusNotifierHostRegistered is
  // sent. Returns once the signal is on its way.
  void register_host();

  struct Impl;

 private:
  explicit StatusNotifierWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vyk::test
