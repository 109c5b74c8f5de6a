// The host mode as a real process fed framed messages: the end of input, refused messages, no
// application running, and an application that the host starts itself.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/native/native_host.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vyk::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Drives the messaging host from outside: bytes framed by frame() go to its input, and unframe()
// turns what it wrote back into JSON values that are compared whole. HostProcess runs the built
// binary as a child with a private runtime folder. Since the host starts the application beside
// itself, tests that need control over that application copy the binary into a temporary folder
// and put a script named vyk next to it. The last tests call run_native_host and the small
// decision functions directly in this process.
const fs::path kBin = VYK_TEST_BIN_DIR;

// Builds the four-byte length that precedes a message, lowest byte first: 10 becomes 0A 00 00 00.
// It takes a number and not a body, so a test can announce a length that the body does not have.
std::string frame_length(std::uint32_t n) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  return out;
}
std::string frame(std::string_view body) {
  return frame_length(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

// The messages of the host's output; fails the test on a broken frame.
std::vector<json> unframe(std::string_view out) {
  std::vector<json> messages;
  while (!out.empty()) {
    // EXPECT only records the failure and goes on, and ASSERT cannot be used in a function that
    // returns a value, so the break below is what prevents reading a length out of fewer than four
    // bytes.
    EXPECT_GE(out.size(), 4u);
    if (out.size() < 4) break;
    std::uint32_t n = 0;
    // The cast to unsigned char matters where char is signed: a byte such as 0x90 would otherwise
    // widen to 0xFFFFFF90 and spoil the higher bytes of the length.
    for (int i = 0; i < 4; ++i)
      n |= static_cast<std::uint32_t>(static_cast<unsigned char>(out[i])) << (8 * i);
    EXPECT_GE(out.size(), 4 + n);
    messages.push_back(json::parse(out.substr(4, n)));
    // Clamped because removing more than the view holds is undefined behaviour; after a cut-off
    // body the view is simply empty and the loop ends.
    out.remove_prefix(std::min<std::size_t>(out.size(), 4 + n));
  }
  return messages;
}

json failure(std::string text) {
  return {{"error", std::move(text)}, {"ok", false}};
}
// Unlike failure(), this carries "running": false, which marks a request that found no application
// to answer it, not one refused for its own content.
json not_running(std::string text) {
  return {{"error", std::move(text)}, {"ok", false}, {"running", false}};
}

class HostProcess : public ::testing::Test {
 protected:
  // Runs `program` (vyk-host of the build unless given) with a runtime folder where nothing runs.
  test::ChildResult run(std::string_view input, fs::path program = kBin / "vyk-host") {
    return test::run_child(program.string(), {}, input,
                           {{"XDG_RUNTIME_DIR", runtime_.path().string()}});
  }
  // googletest builds a new fixture object for each test, so no test sees a socket left behind by
  // another.
  test::TempDir runtime_;
};

TEST_F(HostProcess, EndOfInputAtAMessageBoundaryOrInsideTheLengthEndsQuietly) {
  // The second input is half of a length field. Its size is passed explicitly because the literal
  // alone would end at the NUL and give one byte.
  for (std::string input : {std::string(), std::string("\x02\x00", 2)}) {
    auto r = run(input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(HostProcess, AMessageThatCannotBeReadIsAnsweredAndEndsTheHost) {
  // A message after the bad one is never read.
  const std::string next = frame(R"({"type":"ping"})");
  struct Case {
    const char* name;
    std::string input;
    std::string error;
  };
  // Columns count from 1: {"type":"ping"} has 15 characters, so the x after a space is at column
  // 17 and the NUL right behind the brace at 16. The explicit 23 (15 + 1 + 7) keeps that NUL in
  // the string. The short body announces 10 bytes and delivers 4; it has no next appended, because
  // those bytes would fill it up.
  const Case cases[] = {
      {"over 64 MiB", frame_length(kMaxNativeMessage + 1) + next,
       "native message too large: over the 64 MiB a native message may hold"},
      {"short body", frame_length(10) + "{\"ty", "failed to fill whole buffer"},
      {"empty body", frame("") + next, "EOF while parsing a value at line 1 column 0"},
      {"text after the value", frame(R"({"type":"ping"} x)") + next,
       "trailing characters at line 1 column 17"},
      {"not JSON", frame("{'type':1}") + next, "key must be a string at line 1 column 2"},
      // A NUL byte does not end the message early.
      {"a NUL after the value", frame(std::string("{\"type\":\"ping\"}\0garbage", 23)) + next,
       "trailing characters at line 1 column 16"},
  };
  for (const auto& c : cases) {
    auto r = run(c.input);
    EXPECT_EQ(r.status, 1) << c.name;
    // The list must hold one reply; an answer to the ping behind the bad message would make it
    // two.
    EXPECT_EQ(unframe(r.out), std::vector<json>{failure(c.error)}) << c.name;
  }
}

TEST_F(HostProcess, WithoutTheApplicationOnlyAddBatchAndShowMayStartIt) {
  // The host beside a "vyk" that fails the test if anything starts it.
  test::TempDir dir;
  fs::copy_file(kBin / "vyk-host", dir.path() / "vyk-host");
  const fs::path marker = dir.path() / "started";
  test::TempDir scripts;
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before it is made executable and run.
  std::ofstream(dir.path() / "vyk") << "#!/bin/sh\ntouch " << marker.string() << "\n";
  fs::permissions(dir.path() / "vyk", fs::perms::owner_all);

  // Two types that may not start anything, an array that has no type, and "ADD", which does not
  // count as "add" because case matters.
  auto r = run(frame(R"({"type":"ping"})") + frame(R"({"type":"settings"})") + frame("[1]") +
                   frame(R"({"type":"ADD"})"),
               dir.path() / "vyk-host");
  EXPECT_EQ(r.status, 0);
  const json expected = not_running("Vyk is not running");
  // Parentheses make four copies; with braces the 4 would itself become a JSON element of a
  // two-element list.
  EXPECT_EQ(unframe(r.out), std::vector<json>(4, expected));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(HostProcess, AMessageTheApplicationWouldRefuseIsRefusedByTheHost) {
  // 64 MiB exactly is read whole; a line that long is over the socket's limit, and so is a 9 MiB
  // "add": answered here, the loop goes on, nothing is started.
  const std::string big = "\"" + std::string(kMaxNativeMessage - 2, 'a') + "\"";
  // These 9,437,184 letters fit in a native message but not in a request of 8,388,608 bytes. The
  // type is one that may start the application, so the expected reply also shows that size is
  // checked first.
  const std::string add = R"({"type":"add","url":"http://a/)" + std::string(9 << 20, 'b') + "\"}";
  auto r = run(frame(big) + frame(add) + frame(R"({"type":"ping"})"));
  EXPECT_EQ(r.status, 0);
  const json too_large =
      failure("native message too large: over the 8 MiB Vyk reads as one request");
  EXPECT_EQ(unframe(r.out),
            (std::vector<json>{too_large, too_large, not_running("Vyk is not running")}));
}

TEST_F(HostProcess, StartsTheSiblingApplicationDetachedAndRelaysItsAnswer) {
  test::TempDir dir;
  fs::copy_file(kBin / "vyk-host", dir.path() / "vyk-host");
  // exec keeps the process id that the host started. Without it the fake application would be a
  // child of the shell, not the leader of the new session, and would report own_session as false.
  std::ofstream(dir.path() / "vyk")
      << "#!/bin/sh\nexec " << (kBin / "vyk-test-fake-app").string() << " \"$@\"\n";
  fs::permissions(dir.path() / "vyk", fs::perms::owner_all);

  auto r = run(frame(R"({"type":"add","url":"http://a/"})"), dir.path() / "vyk-host");
  EXPECT_EQ(r.status, 0);
  // The host's own input carries the browser's messages, so the application must get /dev/null
  // instead. The newline in "request" is the line end that the host adds to the message when
  // passing it on.
  const json expected = {{"ok", true},
                         {"arguments", 0},
                         {"own_session", true},
                         {"stdin_null", true},
                         {"request", "{\"type\":\"add\",\"url\":\"http://a/\"}\n"}};
  EXPECT_EQ(unframe(r.out), std::vector<json>{expected});
}

TEST_F(HostProcess, AMissingApplicationCannotBeStarted) {
  test::TempDir dir;
  fs::copy_file(kBin / "vyk-host", dir.path() / "vyk-host");
  auto r = run(frame(R"({"type":"show"})"), dir.path() / "vyk-host");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(unframe(r.out), std::vector<json>{not_running(
                                "Could not start Vyk: No such file or directory (os error 2)")});
}

TEST_F(HostProcess, AStartedProgramThatEndsIsAnsweredAtOnceWithWhatItSaid) {
  struct Case {
    const char* name;
    const char* script;  // the started program's body
    std::string reason;
  };
  // The reason is the first line on stderr that is not blank, so the empty echo is skipped and
  // "more" is left out. Only a silent program is described by its exit status or signal.
  const Case cases[] = {
      {"its first words", "echo >&2; echo 'cannot open display :7' >&2; echo more >&2; exit 101",
       "cannot open display :7"},
      {"a failure without a word", "exit 3", "exit status: 3"},
      {"a signal", "kill -KILL $$", "signal: 9 (SIGKILL)"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    fs::copy_file(kBin / "vyk-host", dir.path() / "vyk-host");
    std::ofstream(dir.path() / "vyk") << "#!/bin/sh\n" << c.script << "\n";
    fs::permissions(dir.path() / "vyk", fs::perms::owner_all);
    // The host waits 30 s for an application that is still starting; these end at once.
    auto r = run(frame(R"({"type":"show"})"), dir.path() / "vyk-host");
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(unframe(r.out), std::vector<json>{not_running("Could not start Vyk: " + c.reason)})
        << c.name;
  }
}

TEST_F(HostProcess, TheRealProgramWithoutADisplaySaysWhyItCouldNotStart) {
  // vyk-host of the build starts the vyk beside it, in a home of the test's own.
  test::TempDir home;
  // Unsetting the XDG folders keeps the program inside the temporary home, and unsetting both
  // display variables makes it fail even on a machine with a desktop.
  auto r = test::run_child((kBin / "vyk-host").string(), {},
                           frame(R"({"type":"add","url":"http://a/"})"),
                           {{"XDG_RUNTIME_DIR", runtime_.path().string()},
                            {"HOME", home.path().string()},
                            {"XDG_DATA_HOME", std::nullopt},
                            {"XDG_CONFIG_HOME", std::nullopt},
                            {"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(unframe(r.out),
            std::vector<json>{not_running("Could not start Vyk: error while building Veltrix "
                                          "Download Manager: cannot open display")});
}

TEST(NativeHost, AnApplicationThatNeverOpensTheSocketDidNotAnswer) {
  test::TempDir runtime, dir;
  test::ScopedEnv env({{"XDG_RUNTIME_DIR", runtime.path().string()}});
  // Ending well is what a second start does once it handed its request over, so the host goes on
  // waiting for the socket.
  std::ofstream(dir.path() / "vyk") << "#!/bin/sh\nexit 0\n";
  fs::permissions(dir.path() / "vyk", fs::perms::owner_all);
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const std::string input = frame(R"({"type":"batch","items":[]})");
  // Nobody reads the pipe yet, so this works only because the 31 bytes fit in its buffer. Closing
  // the write end afterwards gives the host its end of input; otherwise it would wait for another
  // message.
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  // Called directly so that the wait can be cut to 300 ms, about six tries. No vyk-host exists in
  // the folder: the path serves only to find the vyk beside it.
  const int status = run_native_host(
      in[0], out[1],
      {.executable = dir.path() / "vyk-host", .start_wait = 300ms, .retry_every = 50ms});
  ::close(in[0]);
  ::close(out[1]);
  std::string output(4096, '\0');
  // The write end is already closed, so a host that wrote nothing would give an empty read here
  // and not a hang.
  output.resize(static_cast<std::size_t>(::read(out[0], output.data(), output.size())));
  ::close(out[0]);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(
      unframe(output),
      std::vector<json>{not_running("Vyk did not answer: No such file or directory (os error 2)")});
}

TEST(NativeHost, TheProgramToStartAndTheArgumentsThatSelectHostMode) {
  // The name is matched whole, without regard to case or extension; "vyk-hosts" is therefore left
  // as it is.
  EXPECT_EQ(application_for("/opt/vyk/vyk-host"), fs::path("/opt/vyk/vyk"));
  EXPECT_EQ(application_for("/opt/vyk/VYK-HOST"), fs::path("/opt/vyk/vyk"));
  EXPECT_EQ(application_for("/opt/vyk/vyk-host.bin"), fs::path("/opt/vyk/vyk"));
  EXPECT_EQ(application_for("/opt/vyk/vyk"), fs::path("/opt/vyk/vyk"));
  EXPECT_EQ(application_for("/opt/vyk/vyk-hosts"), fs::path("/opt/vyk/vyk-hosts"));

  for (const char* arg :
       {"chrome-extension://abc/", "--native-messaging-host", "vyk@veltrix.com"}) {
    EXPECT_TRUE(is_host_mode_argument(arg)) << arg;
  }
  // Near misses: the origin prefix is case-sensitive and the extension ID must match in full.
  for (const char* arg : {"CHROME-EXTENSION://abc/", "--add-here", "", "vyk@veltrix.co"}) {
    EXPECT_FALSE(is_host_mode_argument(arg)) << arg;
  }

  EXPECT_TRUE(may_start_application({{"type", "add"}}));
  EXPECT_TRUE(may_start_application({{"type", "batch"}}));
  EXPECT_TRUE(may_start_application({{"type", "show"}}));
  EXPECT_FALSE(may_start_application({{"type", "Show"}}));
  EXPECT_FALSE(may_start_application({{"type", "ping"}}));
  EXPECT_FALSE(may_start_application(json::array({"add"})));
}

}  // namespace
}  // namespace vyk::host
