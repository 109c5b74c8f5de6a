// The request reader with its exact messages, the reply writing, and one client exchange against
// real servers that misbehave.
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/core/engine_error.h"
#include "host/ipc/pipe_client.h"
#include "host/ipc/protocol.h"
#include "platform/pipe_socket.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vyk::ipc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// The tail of the unknown-kind message. The text is compared whole, so a kind added, renamed or
// moved in the reader's list has to change here in the same order.
constexpr const char* kKindList =
    "one of `ping`, `show`, `settings`, `add`, `batch`, `add_here`, `install_theme`";

// Every line must be refused with exactly this text. The reported column shows when a fault is
// found: a bad string for `type` is reported where it ends, a fault in another field only once the
// whole object has been read.
TEST(ReadRequest, RefusesWithTheReadersMessageAndPosition) {
  struct Case {
    // A std::string carries its own length, so the cases written with the s suffix keep the bytes
    // after their NUL.
    std::string line;
    std::string message;
  };
  // Columns count from 1. In {"type":"Ping"} the value fills columns 9 to 14, so 14 is its closing
  // quote. In {"type":"add","url":7} the 7 stands at 21, but the message gives 22, the brace that
  // ends the object.
  const Case cases[] = {
      {R"({"type":"Ping"})",
       std::string("unknown variant `Ping`, expected ") + kKindList + " at line 1 column 14"},
      {R"({"kind":"ping"})", "missing field `type` at line 1 column 15"},
      {R"({"type":"add"})", "missing field `url` at line 1 column 14"},
      {R"({"type":"add","url":"http://a/","headers":null})",
       "invalid type: null, expected a sequence at line 1 column 47"},
      {R"({"type":"add","url":"http://a/","headers":[["a","b","c"]]})",
       "invalid length 3, expected a tuple of size 2 at line 1 column 58"},
      {R"({"type":"add","url":"http://a/","url":"http://b/"})",
       "duplicate field `url` at line 1 column 50"},
      {R"({"type":"add","url":7})",
       "invalid type: integer `7`, expected a string at line 1 column 22"},
      {R"({"type":"batch"})", "missing field `items` at line 1 column 16"},
      {R"({"type":"batch","items":["x"]})",
       "invalid type: string \"x\", expected struct BrowserItem at line 1 column 30"},
      {R"({"type":"add_here"})", "missing field `dir` at line 1 column 19"},
      {R"({"type":"install_theme"})", "missing field `path` at line 1 column 24"},
      {R"({"type":5})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 10"},
      {R"({"type":"ping","type":"show"})", "duplicate field `type` at line 1 column 21"},
      {R"(["ping"])",
       "invalid type: sequence, expected internally tagged enum Request at line 1 column 8"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"nope", "expected value at line 1 column 2"},
      // The kind may follow the fields; what they hold is still judged by it.
      {R"({"url":7,"type":"add"})",
       "invalid type: integer `7`, expected a string at line 1 column 22"},
      // The first fault of the kind's fields in the order of the text, before a missing field.
      {R"({"type":"add","headers":7,"url":[1],"url":"x"})",
       "invalid type: integer `7`, expected a sequence at line 1 column 46"},
      {R"({"type":"add","url":"x","headers":[["a",1]]})",
       "invalid type: integer `1`, expected a string at line 1 column 44"},
      {R"({"type":"add","url":"x","headers":[[1,2,3]]})",
       "invalid length 3, expected a tuple of size 2 at line 1 column 44"},
      {R"({"type":"batch","items":[{"url":"a"},{"url":"b","url":"c"}]})",
       "duplicate field `url` at line 1 column 60"},
      {R"({"type":"batch","items":[{"file_name":"f"}]})",
       "missing field `url` at line 1 column 44"},
      {R"({"type":"batch","items":[["http://a/",null,null,[],null,null,7]]})",
       "invalid length 7, expected struct BrowserItem with 6 elements at line 1 column 65"},
      {R"({"type":"batch","items":[[]]})",
       "invalid length 0, expected struct BrowserItem with 6 elements at line 1 column 29"},
      {R"({"type":{"a":1}})", "invalid type: map, expected variant identifier at line 1 column 15"},
      {"7",
       "invalid type: integer `7`, expected internally tagged enum Request at line 1 column 1"},
      {R"({"type":"ping","deep":)" + std::string(200, '['),
       "recursion limit exceeded at line 1 column 150"},
      // A NUL byte is no end of the text but a character JSON does not allow, wherever it stands.
      {"{\"type\":\"ping\"}\0garbage"s, "trailing characters at line 1 column 16"},
      {"\0{\"type\":\"ping\"}"s, "expected value at line 1 column 1"},
      {"{\"type\":\"ping\"\0}"s, "expected `,` or `}` at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto r = read_request(c.line);
    // r.error() needs a failed result, so a line that is accepted ends the test here and the cases
    // after it do not run.
    ASSERT_FALSE(r.ok()) << c.line;
    EXPECT_EQ(r.error(), c.message) << c.line;
  }
}

// The batch has 3001 items, 3000 from the loop and one last. One more than kMaxBatchLinks is kept,
// which is enough for later code to see that the limit was passed without holding the rest. The
// loop count must stay above the limit for this to show anything.
TEST(ReadRequest, EveryItemOfABatchIsReadButOnlyEnoughToRefuseItAreKept) {
  std::string line = R"({"type":"batch","items":[)";
  // Each item brings its own comma, so the text is valid only once a final item without one is
  // appended. That lets both reads below share it.
  for (int i = 0; i < 3000; ++i) line += R"({"url":"http://a/"},)";
  auto big = read_request(line + R"({"url":"http://a/last"}]})");
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_EQ(std::get<BatchRequest>(big.value()).items.size(), kMaxBatchLinks + 1);
  // A fault in an item past those kept is still found.
  auto bad = read_request(line + R"({"url":5}]})");
  ASSERT_FALSE(bad.ok());
  // The appended {"url":5}]} is 11 characters long, so the column is that of the last brace: the
  // fault is reported at the end of the whole request, as for a single add.
  EXPECT_EQ(bad.error(), "invalid type: integer `5`, expected a string at line 1 column " +
                             std::to_string(line.size() + 11));
}

TEST(ReadRequest, ReadsEveryKindIgnoringKeysItDoesNotUse) {
  // The line feed that ends a request on the socket may still be there when the line is read.
  auto ping = read_request(R"({"extra":[1,2],"type":"ping"})"
                           "\n");
  ASSERT_TRUE(ping.ok());
  EXPECT_TRUE(std::holds_alternative<PingRequest>(ping.value()));

  // The url comes before the type and keeps its outer spaces, a null file_name reads as absent,
  // and the unknown key size is dropped.
  auto add = read_request(
      R"({"url":" http://a/f.zip ","type":"add","file_name":null,"headers":[["Cookie","c=1"]],)"
      R"("referrer":"http://a/","save_dir":"/d","description":"x","size":4})");
  ASSERT_TRUE(add.ok()) << add.error();
  const auto& item = std::get<AddRequest>(add.value()).item;
  EXPECT_EQ(
      item,
      (BrowserItem{" http://a/f.zip ", std::nullopt, "http://a/", {{"Cookie", "c=1"}}, "/d", "x"}));

  // An item may also be an array with its fields by position. The second one gives only the url
  // and leaves out the rest.
  auto batch = read_request(
      R"({"type":"batch","items":[{"url":"http://a/1"},["http://a/2"]],"category":"Music"})");
  ASSERT_TRUE(batch.ok()) << batch.error();
  const auto& b = std::get<BatchRequest>(batch.value());
  ASSERT_EQ(b.items.size(), 2u);
  EXPECT_EQ(b.items[1].url, "http://a/2");
  EXPECT_EQ(b.category, "Music");
  EXPECT_FALSE(b.save_dir.has_value());

  auto here = read_request(R"({"type":"add_here","dir":" /x "})");
  ASSERT_TRUE(here.ok());
  EXPECT_EQ(std::get<AddHereRequest>(here.value()).dir, " /x ");
}

// Keys come out sorted whatever order they were given in. The two bytes \xD9\x81 are one UTF-8
// character and pass through as they are, while quotes and line feeds are escaped.
TEST(Compact, WritesSortedKeysAndUnescapedUtf8) {
  nlohmann::json reply = {{"ok", false}, {"error", "\xD9\x81 \"q\"\n"}, {"added", 3}};
  EXPECT_EQ(compact(reply), "{\"added\":3,\"error\":\"\xD9\x81 \\\"q\\\"\\n\",\"ok\":false}");
  // The version is spelled out, so this line has to follow whenever ping_reply reports another
  // one.
  EXPECT_EQ(compact(ping_reply()), R"({"ok":true,"running":true,"version":"0.8.1"})");
}

// A server at the user's socket path that answers the first connection with `behave`.
class ScriptedServer {
 public:
  using Behaviour = std::function<void(platform::SocketConnection&)>;
  // The listener is already listening before the thread starts, so a client may connect as soon as
  // the constructor returns. The environment is set first because pipe_socket_path depends on it,
  // and it stays set so that open_pipe finds the same socket.
  explicit ScriptedServer(Behaviour behave)
      : env_({{"XDG_RUNTIME_DIR", dir_.path().string()}}),
        listener_(std::move(platform::SocketListener::listen(platform::pipe_socket_path().value()))
                      .value()),
        thread_([this, behave] {
          auto conn = listener_.accept();
          // Without a connection `behave` is not run and received_ stays empty.
          if (!conn.ok()) return;
          // One read has to bring the whole request line, so requests in these tests must stay
          // short of 256 bytes.
          char buf[256];
          auto n = conn.value().read_some(buf, sizeof buf);  // the request line
          if (n.ok()) received_.assign(buf, n.value());
          behave(conn.value());
        }) {}
  // A std::thread that is still joinable ends the program when destroyed, so a test that leaves
  // early through an ASSERT relies on this join. After an explicit finish() there is nothing left
  // to join.
  ~ScriptedServer() { finish(); }
  // Stops the server and gives the request line it read.
  std::string finish() {
    listener_.stop();
    if (thread_.joinable()) thread_.join();
    // The thread writes received_ without a lock, so it may be read only after the join.
    return received_;
  }

 private:
  // The order of these members matters: each is built from those above it, and the thread comes
  // last because it uses the listener and received_.
  test::TempDir dir_;
  test::ScopedEnv env_;
  platform::SocketListener listener_;
  std::string received_;
  std::thread thread_;
};

TEST(PipeRequest, OneLineOutOneLineIn) {
  struct Case {
    const char* name;
    std::string reply;  // written, then the server closes
    // Unset means the exchange succeeds with {"ok":true}.
    std::optional<std::string> error;
  };
  // Only the first line counts as the reply, and the end of the connection may stand in for its
  // line feed. In {"ok":tru} the brace at column 10 stands where the e of true should be, hence
  // that column.
  const Case cases[] = {
      {"line", "{\"ok\":true}\n{\"ignored\":1}\n", std::nullopt},
      {"no line feed before the end", "{\"ok\":true}", std::nullopt},
      {"nothing", "", std::string(text::kClosedConnection)},
      {"not UTF-8", "{\"a\":\"\xFF\"}\n", std::string(text::kNotUtf8)},
      {"not JSON", "{\"ok\":tru}\n", "expected value at line 1 column 10"},
  };
  for (const auto& c : cases) {
    // Declared outside the block so it outlives the server. Each case's server is gone, and its
    // environment restored, before the next one starts.
    std::string request_line;
    {
      ScriptedServer server([&](platform::SocketConnection& conn) {
        if (!c.reply.empty()) (void)conn.write_all(c.reply);
      });
      auto conn = open_pipe(5s);
      ASSERT_TRUE(conn.ok()) << conn.error();
      auto reply = pipe_request(std::move(conn).value(), {{"type", "ping"}, {"a", "\xD9\x81"}});
      if (c.error) {
        ASSERT_FALSE(reply.ok()) << c.name;
        EXPECT_EQ(reply.error(), *c.error) << c.name;
      } else {
        ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
        EXPECT_EQ(reply.value(), nlohmann::json({{"ok", true}})) << c.name;
      }
      request_line = server.finish();
    }
    // The keys were given as type, then a; they are sent sorted and end with a line feed.
    EXPECT_EQ(request_line, "{\"a\":\"\xD9\x81\",\"type\":\"ping\"}\n") << c.name;
  }
}

TEST(PipeRequest, AServerThatNeverAnswersCannotHangTheClient) {
  // Declared before the server, whose thread waits on it by reference and is joined first when the
  // test ends.
  std::atomic<bool> done{false};
  ScriptedServer server([&](platform::SocketConnection&) {
    // Holds the connection open, answering nothing, until the client gave up.
    done.wait(false);
  });
  // This limit is what ends the exchange below, since the server holds the connection without a
  // word.
  auto conn = open_pipe(200ms);
  ASSERT_TRUE(conn.ok());
  auto reply = pipe_request(std::move(conn).value(), {{"type", "ping"}});
  // The thread must be released before the ASSERT that follows: leaving the test with it still
  // waiting would block the server's destructor in its join. The value is set before the notify
  // because a woken wait returns only if it has changed.
  done = true;
  done.notify_all();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), system_error_text(std::make_error_code(std::errc::timed_out)));
}

// The runtime folder is new and empty, so there is no socket to connect to, and the client passes
// on the system's error 2 as text.
TEST(OpenPipe, NoServerIsAnOrdinaryFailureWithTheSystemsText) {
  test::TempDir dir;
  test::ScopedEnv env({{"XDG_RUNTIME_DIR", dir.path().string()}});
  auto conn = open_pipe(1s);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vyk::ipc
