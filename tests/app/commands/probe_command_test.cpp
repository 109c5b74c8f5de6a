// The link probe as the Add dialog calls it: a probe whose dialog closed is cancelled, whatever the
// server does.

#include <gtest/gtest.h>

#include <future>

#include "app/commands/program_table.h"
#include "tests/app/commands/commands_fixture.h"
#include "tests/support/gate.h"
#include "tests/support/test_http_server.h"

namespace vyk::app {
namespace {

using nlohmann::json;

class ProbeCommandTest : public CommandsTest {};

TEST_F(ProbeCommandTest, AProbeWhoseDialogClosedIsCancelled) {
  // Only the closing can end the probe: its read timeout is far away.
  begin(R"("read_timeout_secs": 3600)");
  ProgramParts parts;
  parts.manager = manager;
  register_service_commands(*table, parts);
  // The server holds its answer until the test ends; the gate outlives the server's threads.
  test::Gate gate;
  test::TestHttpServer server;
  server.route("/held", [&](const test::Request&) {
    gate.pass();
    return test::Reply::text(200, "late");
  });

  std::promise<CommandResult> answered;
  ASSERT_TRUE(table->handle({"probe_url", {{"url", server.url("/held")}}, "dlg-add-3"},
                            [&](CommandResult r) { answered.set_value(std::move(r)); }));
  gate.wait_until_reached();  // the probe waits for the head
  table->window_closed("dlg-add-3");
  auto answer = answered.get_future();
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  gate.release();
  EXPECT_EQ(answer.get().error(), "cancelled");
}

}  // namespace
}  // namespace vyk::app
