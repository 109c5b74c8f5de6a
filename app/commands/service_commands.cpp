// The services' commands: the download folder's disk space, link files, the maker's web site, the
// link probe, the speed test, the update check, and handing a download's file to the desktop
// (open, reveal, drag out). Those that wait on the network, the file manager or a drag run as
// tasks; the rest answer at once.

#include "app/commands/program_table.h"
#include "app/services/file_commands.h"
#include "app/services/link_files.h"
#include "app/services/probe_command.h"
#include "app/services/speed_test_command.h"
#include "app/services/update_check.h"

namespace vyk::app {

void register_service_commands(CommandTable& table, const ProgramParts& parts) {
  const auto m = parts.manager;
  const auto app = parts.app;
  const auto speed = parts.speed_test;

  table.add("disk_space", Mode::Main, [m] { return disk_space_command(*m); });

  table.add("read_links_file", Mode::Main, args(arg::text("path")),
            [](const std::string& path) { return read_links_file_command(path); });
  table.add("export_links", Mode::Main, args(arg::text("path"), arg::ids("ids")),
            [m](const std::string& path, const std::vector<std::uint64_t>& ids) {
              return export_links_command(*m, path, ids);
            });

  table.add("open_website", Mode::Main, args(arg::text_or_null("url")),
            [](const std::optional<std::string>& url) { return open_website_command(url); });
  table.add("open_file", Mode::Task, args(arg::id("id")),
            [m](std::uint64_t id) { return open_file_command(*m, id); });
  table.add("open_folder", Mode::Task, args(arg::id("id")),
            [m](std::uint64_t id) { return open_folder_command(*m, id); });
  table.add(
      "drag_out", Mode::Task, args(arg::window(), arg::ids("ids")),
      [m, drag = parts.drag](const std::string& window, const std::vector<std::uint64_t>& ids) {
        return drag_out_command(*m, ids, window, drag);
      });

  table.add("probe_url", Mode::Task,
            args(arg::text("url"), arg::text_or_null("referrer"), arg::pairs_or_null("headers"),
                 arg::stop_token()),
            [m](const std::string& url, const std::optional<std::string>& referrer,
                const std::vector<HeaderPair>& headers, const CancellationToken& stop) {
              return probe_url_command(*m, url, referrer, headers, stop);
            });

  table.add("speed_test", Mode::Task, [speed, app] { return speed_test_command(*speed, *app); });
  table.add("cancel_speed_test", Mode::Main, [speed] { return cancel_speed_test_command(*speed); });

  table.add("check_update", Mode::Task, [] { return check_update_command(); });
}

}  // namespace vyk::app
