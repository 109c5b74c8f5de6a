// The commands on downloads: list, one download, add, start, pause, remove, download again, new
// address, move or rename. Each is one Manager operation; the only rule of their own is that a
// list of ids is worked through in order and the first failure ends it.
//
// The whole list is written on a task of its own: a thousand records take tens of milliseconds
// to write, which the main loop would otherwise spend instead of drawing the windows. A window
// that follows one download asks for that one alone, and one that keeps the whole list asks for
// what changed since its last read (list_journal.h).

#include "app/commands/command_groups.h"
#include "app/commands/list_journal.h"

namespace vyk::app {

namespace {

// Runs `op` for each id in order; the first failure is the answer and later ids are not tried
// (earlier ones stay done).
template <class Op>
CommandResult each_until_failure(const std::vector<std::uint64_t>& ids, Op op) {
  for (const std::uint64_t id : ids) {
    auto r = op(id);
    if (!r.ok()) return fail(r.error().to_string());
  }
  return done();
}

}  // namespace

void register_download_commands(CommandTable& table, std::shared_ptr<Manager> manager) {
  const auto m = std::move(manager);

  table.add("list_downloads", Mode::Task, [m] { return CommandResult(record_json(m->list())); });

  table.add("list_changes", Mode::Task, args(arg::id("since")),
            [m, journal = std::make_shared<ListJournal>()](std::uint64_t since) {
              return CommandResult(journal->changes([&] { return m->list(); }, since));
            });

  table.add("get_download", Mode::Main, args(arg::id("id")),
            [m](std::uint64_t id) { return answer(m->get(id)); });

  table.add("add_download", Mode::Main, args(arg::object<AddOptions>("opts")),
            [m](AddOptions opts) { return answer(m->add(std::move(opts))); });

  table.add("start_downloads", Mode::Main, args(arg::ids("ids")),
            [m](const std::vector<std::uint64_t>& ids) {
              return each_until_failure(ids,
                                        [&](std::uint64_t id) { return m->start_download(id); });
            });

  table.add("pause_downloads", Mode::Main, args(arg::ids("ids")),
            [m](const std::vector<std::uint64_t>& ids) {
              return each_until_failure(ids, [&](std::uint64_t id) { return m->pause(id); });
            });

  table.add("pause_all", Mode::Main, [m] {
    m->pause_all();
    return done();
  });

  table.add("remove_downloads", Mode::Main, args(arg::ids("ids"), arg::flag("deleteFiles")),
            [m](const std::vector<std::uint64_t>& ids, bool delete_files) {
              // Null, or the texts of the finished files left because they were not the
              // downloads' own any more.
              const std::vector<std::string> left = m->remove(ids, delete_files);
              return left.empty() ? done() : json_result(nlohmann::json(left));
            });

  table.add("redownload", Mode::Main, args(arg::id("id")),
            [m](std::uint64_t id) { return answer(m->redownload(id)); });

  table.add("refresh_address", Mode::Main, args(arg::id("id"), arg::text("url")),
            [m](std::uint64_t id, const std::string& url) {
              return answer(m->refresh_address(id, url));
            });

  table.add("move_rename", Mode::Main, args(arg::id("id"), arg::text("dir"), arg::text("name")),
            [m](std::uint64_t id, const std::string& dir, const std::string& name) {
              return answer(m->move_rename(id, dir, name));
            });
}

}  // namespace vyk::app
