// The commands of the Queues and scheduler dialog: list, save, delete, start, stop, put downloads
// into a queue and reorder a queue. Each is one Manager operation.

#include "app/commands/command_groups.h"

namespace vyk::app {

void register_queue_commands(CommandTable& table, std::shared_ptr<Manager> manager) {
  const auto m = std::move(manager);

  table.add("get_queues", Mode::Main, [m] { return CommandResult(record_json(m->queues())); });

  table.add("save_queue", Mode::Main, args(arg::object<Queue>("queue")),
            [m](Queue queue) { return answer(m->save_queue(std::move(queue))); });

  table.add("delete_queue", Mode::Main, args(arg::id("id")),
            [m](std::uint64_t id) { return answer(m->delete_queue(id)); });

  table.add("start_queue", Mode::Main, args(arg::id("id")),
            [m](std::uint64_t id) { return answer(m->start_queue(id)); });

  table.add("stop_queue", Mode::Main, args(arg::id("id")),
            [m](std::uint64_t id) { return answer(m->stop_queue(id)); });

  table.add("set_queue", Mode::Main, args(arg::ids("ids"), arg::id_or_null("queueId")),
            [m](const std::vector<std::uint64_t>& ids, std::optional<std::uint64_t> queue_id) {
              return answer(m->set_queue(ids, queue_id));
            });

  table.add("move_in_queue", Mode::Main, args(arg::id("queueId"), arg::id("id"), arg::i32("delta")),
            [m](std::uint64_t queue_id, std::uint64_t id, std::int32_t delta) {
              return answer(m->move_in_queue(queue_id, id, delta));
            });
}

}  // namespace vyk::app
