// vyk-fetch, the headless driver, as a real child process.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "engine/core/json_write.h"
#include "engine/records/state_files.h"
#include "host/ipc/instance.h"
#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/gate.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

using test::entries_of;
using test::Reply;
using test::Request;

std::filesystem::path fetch_program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vyk-fetch";
}

// One run of vyk-fetch with its standard output collected into a file, and its standard error
// into that file's name with ".err" added.
class FetchRun {
 public:
  FetchRun(const std::vector<std::string>& args, const std::filesystem::path& out)
      : out_(out), err_(out.string() + ".err") {
    std::vector<std::string> argv = {fetch_program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = test::start_child(argv, out, err_);
    EXPECT_GT(pid_, 0);
  }
  ~FetchRun() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status, or -1 when it did not end within `timeout`.
  int wait(std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int st = 0;
      const pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(5ms);
    }
    return *status_;
  }
  void signal(int sig) { kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  std::string err() const { return read_file(err_); }

  // The event lines printed so far, parsed.
  std::vector<nlohmann::ordered_json> events() const {
    std::vector<nlohmann::ordered_json> out;
    std::istringstream in(read_file(out_));
    for (std::string line; std::getline(in, line);) {
      out.push_back(nlohmann::ordered_json::parse(line));
    }
    return out;
  }
  std::size_t count(std::string_view type) const {
    std::size_t n = 0;
    for (const auto& e : events()) n += e["type"] == type ? 1 : 0;
    return n;
  }

 private:
  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class FetchDriverTest : public ::testing::Test {
 protected:
  std::vector<std::string> base_args() {
    return {
        "--data-dir", (dir_.path() / "data").string(),
        "--set",      fmt::format("download_dir={}", nlohmann::json(downloads().string()).dump()),
        "--set",      "organize_by_category=false",
        "--set",      "read_timeout_secs=5"};
  }
  // Serves `content` at `path` at 64 KiB/s until the returned flag is cleared, then at full speed.
  std::shared_ptr<std::atomic<bool>> route_slowly(const std::string& path,
                                                  std::shared_ptr<const std::string> content) {
    auto file = test::serve_file({.content = std::move(content)});
    auto slow = std::make_shared<std::atomic<bool>>(true);
    server.route(path, [file, slow](const Request& r) {
      Reply reply = file(r);
      if (slow->load()) reply.pace = 64 * 1024;
      return reply;
    });
    return slow;
  }
  // Two links whose names differ by the part file's suffix ("x.vykpart" serving `first`, "x"
  // serving `second`), fetched one after the other: the arguments that add them.
  std::vector<std::string> names_apart_by_part_suffix(std::shared_ptr<const std::string> first,
                                                      std::shared_ptr<const std::string> second) {
    server.route("/col/x.vykpart", test::serve_file({.content = std::move(first)}));
    server.route("/col/x", test::serve_file({.content = std::move(second)}));
    auto args = base_args();
    args.insert(args.end(),
                {"--set", "max_concurrent=1", server.url("/col/x.vykpart"), server.url("/col/x")});
    return args;
  }
  std::filesystem::path downloads() const { return dir_.path() / "files"; }
  std::filesystem::path out(std::string_view name) const { return dir_.path() / name; }
  std::filesystem::path data() const { return dir_.path() / "data"; }

  TempDir dir_;
  test::TestHttpServer server;
};

TEST_F(FetchDriverTest, DownloadsAndPrintsEveryEvent) {
  auto a = test::make_content(100 * 1024, 1);
  auto b = test::make_content(10 * 1024, 2);
  server.route("/a.bin", test::serve_file({.content = a}));
  server.route("/b.bin", test::serve_file({.content = b}));
  auto args = base_args();
  args.push_back(server.url("/a.bin"));
  args.push_back(server.url("/b.bin"));
  FetchRun run(args, out("out.jsonl"));
  ASSERT_EQ(run.wait(), 0);
  EXPECT_TRUE(read_file(downloads() / "a.bin") == *a);
  EXPECT_TRUE(read_file(downloads() / "b.bin") == *b);
  const auto events = run.events();
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) {
    // "type" first; "data" only where the event carries some.
    ASSERT_TRUE(e.is_object());
    EXPECT_EQ(e.begin().key(), "type");
    const std::string type = e["type"];
    EXPECT_EQ(e.contains("data"), type != "list_changed" && type != "queues_changed") << type;
  }
  EXPECT_EQ(run.count("completed"), 2u);
  // The state is saved: the next run knows both and has nothing to do.
  FetchRun again({"--data-dir", data().string()}, out("again.jsonl"));
  EXPECT_EQ(again.wait(), 0);
}

// "the data folder … is in use by vyk-fetch (process 4242); …": the refusal of a second manager.
std::string in_use_text(const std::filesystem::path& folder, std::string_view program, pid_t pid) {
  return fmt::format(
      "the data folder {} is in use by {} (process {}); only one Vyk or vyk-fetch can use a data "
      "folder at a time",
      folder.string(), program, pid);
}

// Two managers on one data folder would each save their own list over the other's, and the second
// would resume the first one's running download into the same part file. The second one, whether
// vyk-fetch or the program, is refused at once, saying which folder and who holds it.
TEST_F(FetchDriverTest, ASecondManagerOnTheSameFolderIsRefusedAtOnce) {
  auto slow = route_slowly("/a.bin", test::make_content(1 << 20, 3));
  server.route("/b.bin", test::serve_file({.content = test::make_content(1024, 4)}));
  auto args = base_args();
  args.push_back(server.url("/a.bin"));
  FetchRun first(args, out("first.jsonl"));
  ASSERT_TRUE(eventually([&] { return first.count("progress") >= 1; }, 30s));
  const std::string in_use = in_use_text(data(), "vyk-fetch", first.pid());

  FetchRun second({"--data-dir", data().string(), "--no-start", server.url("/b.bin")},
                  out("second.jsonl"));
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(second.err(), "vyk-fetch: " + in_use + "\n");
  EXPECT_TRUE(second.events().empty());

  // The program does not wait for an answer on its socket, which vyk-fetch never gives.
  test::TempDir runtime;
  test::ScopedEnv env{{"XDG_RUNTIME_DIR", runtime.path().string()}};
  auto program = ipc::decide_instance({{"type", "show"}}, data(), {.limit = 60s});
  EXPECT_EQ(program.outcome, ipc::InstanceOutcome::Refused);
  EXPECT_EQ(program.message, in_use);
  EXPECT_FALSE(program.lock.held());

  // The first run's list is the only one: nothing of the refused ones reached it.
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 2);
  const auto saved = nlohmann::json::parse(read_file(data() / "downloads.json"), nullptr, false);
  ASSERT_FALSE(saved.is_discarded());
  ASSERT_EQ(saved["downloads"].size(), 1u);
  EXPECT_EQ(saved["downloads"][0]["url"], server.url("/a.bin"));
  EXPECT_EQ(saved["next_id"], 2);
}

// The lock the program takes when it becomes the running instance keeps vyk-fetch out of its
// folder; once the program has gone, vyk-fetch runs there.
TEST_F(FetchDriverTest, TheProgramsFolderIsRefusedWhileTheProgramRuns) {
  test::TempDir runtime;
  test::ScopedEnv env{{"XDG_RUNTIME_DIR", runtime.path().string()}};
  auto program = ipc::decide_instance({{"type", "show"}}, data());
  ASSERT_EQ(program.outcome, ipc::InstanceOutcome::Run);
  ASSERT_TRUE(program.lock.held());

  const std::vector<std::string> args = {"--data-dir", data().string(), "--no-start",
                                         server.url("/b.bin")};
  FetchRun refused(args, out("refused.jsonl"));
  EXPECT_EQ(refused.wait(), 1);
  EXPECT_EQ(refused.err(),
            "vyk-fetch: " + in_use_text(data(), program_invocation_short_name, ::getpid()) + "\n");
  EXPECT_FALSE(std::filesystem::exists(data() / "downloads.json"));

  program.lock = platform::FolderLock();
  FetchRun after(args, out("after.jsonl"));
  EXPECT_EQ(after.wait(), 1);  // a paused download is not a completed one
  EXPECT_EQ(after.err(), "");
  EXPECT_NE(read_file(data() / "downloads.json").find(server.url("/b.bin")), std::string::npos);
}

// An odd "instance.lock" - a folder, a link, a file that cannot be opened for writing - refuses
// the start with a text that names the lock file and the data folder, in vyk-fetch and in the
// program alike; a data folder that cannot be made is named too.
TEST_F(FetchDriverTest, ALockFileThatCannotBeTakenIsNamedWithItsFolder) {
  const std::filesystem::path lock = data() / "instance.lock";
  const auto immutable = [](const std::filesystem::path& p) {
    return test::run_child("/usr/bin/chattr", {"+i", p.string()}, "").status == 0;
  };
  // What is planted at the lock file's name: a link or a folder is set aside like any file of the
  // program's own that is not a regular file, and the start goes on; what cannot be set aside or
  // opened refuses the start with a text that names the lock file and its folder.
  struct Case {
    const char* label;
    std::function<bool()> plant;  // false: not possible here
    std::string refusal;          // empty: set aside, the start goes on
  };
  const Case cases[] = {
      {"a folder", [&] { return std::filesystem::create_directories(lock); }, ""},
      {"a link",
       [&] {
         std::filesystem::create_directories(data());
         std::filesystem::create_symlink(dir_.path() / "elsewhere", lock);
         return true;
       },
       ""},
      {"an immutable file",
       [&] {
         write_file(lock, "");
         return immutable(lock);
       },
       "Operation not permitted"},
      {"a folder in a data folder that cannot change",
       [&] { return std::filesystem::create_directories(lock) && immutable(data()); },
       "Operation not permitted"},
  };
  test::TempDir runtime;
  test::ScopedEnv env{{"XDG_RUNTIME_DIR", runtime.path().string()}};
  const auto set_aside = [&] {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(data()))
      n += e.path().filename().string().starts_with("instance.lock.aside-");
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    (void)test::run_child("/usr/bin/chattr", {"-i", data().string()}, "");
    std::filesystem::remove_all(data());
    if (!c.plant()) continue;
    FetchRun run({"--data-dir", data().string(), "--no-start", server.url("/b.bin")},
                 out("run.jsonl"));
    if (c.refusal.empty()) {
      EXPECT_EQ(run.wait(), 1);  // a paused download is not a finished one
      EXPECT_EQ(run.err().find("vyk-fetch:"), std::string::npos) << run.err();
      EXPECT_GT(run.count("list_changed"), 0u);
      EXPECT_EQ(set_aside(), 1u);
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lock)));
      continue;
    }
    const std::string text = fmt::format("cannot use the data folder {}: cannot lock {}: {}",
                                         data().string(), lock.string(), c.refusal);
    EXPECT_EQ(run.wait(), 1);
    EXPECT_EQ(run.err(), "vyk-fetch: disk: " + text + "\n");
    auto program = ipc::decide_instance({{"type", "show"}}, data(), {.limit = 10s});
    EXPECT_EQ(program.outcome, ipc::InstanceOutcome::Refused);
    EXPECT_EQ(program.message, text);
    (void)test::run_child("/usr/bin/chattr", {"-i", lock.string()}, "");
    (void)test::run_child("/usr/bin/chattr", {"-i", data().string()}, "");
  }
  std::filesystem::remove_all(data());
  write_file(data(), "a file where the data folder goes");
  FetchRun run({"--data-dir", data().string(), "--no-start", server.url("/b.bin")},
               out("run.jsonl"));
  EXPECT_EQ(run.wait(), 1);
  EXPECT_EQ(run.err(), "vyk-fetch: disk: " + data().string() + ": Not a directory\n");
}

TEST_F(FetchDriverTest, ADownloadNamedAsAnothersTemporaryFileKeepsItsFile) {
  // "x.vykpart" finishes first; "x" would then write its bytes into "x.vykpart".
  auto first = test::make_content(300'000, 1);
  auto second = test::make_content(500'000, 2);
  FetchRun run(names_apart_by_part_suffix(first, second), out("out.jsonl"));
  ASSERT_EQ(run.wait(), 0) << run.err();
  EXPECT_EQ(run.count("completed"), 2u);
  EXPECT_TRUE(read_file(downloads() / "x.vykpart") == *first);
  EXPECT_TRUE(read_file(downloads() / "x (2)") == *second);
}

TEST_F(FetchDriverTest, StatusOneWhenADownloadDidNotComplete) {
  server.route("/ok.bin", test::serve_file({.content = test::make_content(1024)}));
  auto args = base_args();
  args.push_back(server.url("/ok.bin"));
  args.push_back(server.url("/missing.bin"));
  FetchRun run(args, out("out.jsonl"));
  EXPECT_EQ(run.wait(), 1);
  EXPECT_EQ(run.count("failed"), 1u);
  EXPECT_EQ(run.events().back()["type"], "list_changed");

  auto paused = base_args();
  paused.push_back("--no-start");
  paused.push_back(server.url("/ok.bin"));
  FetchRun idle(paused, out("paused.jsonl"));
  EXPECT_EQ(idle.wait(), 1);
}

TEST_F(FetchDriverTest, RunsAQueue) {
  server.route("/q.bin", test::serve_file({.content = test::make_content(4096)}));
  auto args = base_args();
  args.insert(args.end(), {"--queue", "1", server.url("/q.bin")});
  FetchRun run(args, out("out.jsonl"));
  ASSERT_EQ(run.wait(), 0);
  bool finished = false;
  for (const auto& e : run.events()) {
    if (e["type"] == "queue_finished") {
      EXPECT_EQ(e["data"].dump(), R"({"queue_id":1,"action":"none"})");
      finished = true;
    }
  }
  EXPECT_TRUE(finished);
}

TEST_F(FetchDriverTest, TerminationSavesAndTheNextRunResumes) {
  const std::size_t size = 512 * 1024;
  auto content = test::make_content(size, 7);
  auto slow = route_slowly("/big.bin", content);
  auto args = base_args();
  args.insert(args.end(), {"--set", "max_connections=1", server.url("/big.bin")});
  FetchRun run(args, out("out.jsonl"));
  ASSERT_TRUE(eventually([&] { return run.count("progress") >= 3; }));
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 2);
  const std::string saved = read_file(data() / "downloads.json");
  EXPECT_NE(saved.find("big.bin"), std::string::npos);
  EXPECT_EQ(saved.find("\"status\": \"completed\""), std::string::npos);

  slow->store(false);
  FetchRun resume({"--data-dir", data().string()}, out("resume.jsonl"));
  ASSERT_EQ(resume.wait(), 0);
  EXPECT_TRUE(read_file(downloads() / "big.bin") == *content);
}

// Killed after the finished file took its name but before the save that records it (saves are up
// to a second apart; here they are made to fail from that moment on), the next run finds the
// download finished: no second fetch, no numbered copy beside the first.
TEST_F(FetchDriverTest, AKillRightAfterTheFinalRenameNeitherFetchesAgainNorLeavesACopy) {
  constexpr std::size_t size = 256 * 1024;
  auto content = test::make_content(size, 9);
  auto file = test::serve_file({.content = content});
  // done.bin: the first answer breaks off halfway; the retry waits at `rest` until the test opens
  // it. held.bin waits at `held`, so that the run still has something to do when it is killed
  // (alone it would end by itself once done.bin finished).
  auto rest = std::make_shared<test::Gate>();
  auto held = std::make_shared<test::Gate>();
  auto requests = std::make_shared<std::atomic<int>>(0);
  server.route("/done.bin", [file, rest, requests](const Request& r) {
    Reply reply = file(r);
    if (requests->fetch_add(1) == 0) {
      reply.close_after = size / 2;
    } else {
      rest->pass();
    }
    return reply;
  });
  server.route("/held.bin", [held](const Request&) {
    held->pass();
    return Reply::text(200, "held");
  });
  struct OpenAtEnd {
    std::vector<std::shared_ptr<test::Gate>> gates;
    ~OpenAtEnd() {
      for (const auto& g : gates) g->release();
    }
  } open_at_end{{rest, held}};

  auto args = base_args();
  args.insert(args.end(), {"--set", "max_connections=1", "--set", "max_concurrent=1",
                           server.url("/done.bin"), server.url("/held.bin")});
  FetchRun run(args, out("out.jsonl"));
  // Saved while done.bin waits for the rest: running, with its ranges.
  const auto state_file = data() / "downloads.json";
  std::string saved;
  ASSERT_TRUE(eventually(
      [&] {
        if (requests->load() < 2) return false;
        saved = read_file(state_file);
        const auto state = nlohmann::json::parse(saved, nullptr, false);
        if (state.is_discarded() || state["downloads"].size() != 2) return false;
        const auto& d = state["downloads"][0];
        return d["file_name"] == "done.bin" && d["status"] != "completed" && d["size"] == size &&
               !d["segments"].empty() && d["segments"][0]["durable"] == size / 2;
      },
      30s));
  // From now on no save gets through: a folder stands where downloads.json is replaced.
  std::filesystem::remove(state_file);
  std::filesystem::create_directory(state_file);
  write_file(state_file / "keep", "x");
  rest->release();
  ASSERT_TRUE(eventually(
      [&] {
        return std::filesystem::exists(downloads() / "done.bin") &&
               !std::filesystem::exists(downloads() / "done.bin.vykpart");
      },
      30s));
  run.signal(SIGKILL);
  EXPECT_EQ(run.wait(), 128 + SIGKILL);

  std::filesystem::remove_all(state_file);
  write_file(state_file, saved);
  held->release();
  FetchRun again({"--data-dir", data().string()}, out("again.jsonl"));
  ASSERT_EQ(again.wait(), 0);
  EXPECT_EQ(requests->load(), 2);
  EXPECT_TRUE(read_file(downloads() / "done.bin") == *content);
  EXPECT_EQ(entries_of(downloads()), (std::vector<std::string>{"done.bin", "held.bin"}));
}

// The downloads a start would find: downloads.json with the journal's records over it.
Persisted on_disk(const std::filesystem::path& data) {
  auto loaded = load_state(data);
  EXPECT_TRUE(loaded.ok());
  return loaded.ok() ? loaded.value().persisted : Persisted{};
}

// Polls (without sleeping, the moment is short) until `pred` holds; false after `timeout`.
bool at_once(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Killed the moment the added download's part file appears, the program has already saved the
// record that owns it: the next run finishes that download in that file, and nothing is left
// under another name.
TEST_F(FetchDriverTest, AKillAsThePartFileAppearsLeavesTheRecordThatOwnsIt) {
  const std::size_t size = 4 << 20;
  auto content = test::make_content(size, 11);
  auto slow = route_slowly("/big.bin", content);
  auto args = base_args();
  args.push_back(server.url("/big.bin"));
  FetchRun run(args, out("out.jsonl"));
  const auto part = downloads() / "big.bin.vykpart";
  ASSERT_TRUE(at_once([&] { return std::filesystem::exists(part); }));
  run.signal(SIGKILL);
  EXPECT_EQ(run.wait(), 128 + SIGKILL);

  const Persisted saved = on_disk(data());
  ASSERT_EQ(saved.downloads.size(), 1u);
  EXPECT_EQ(saved.downloads[0].file_name, "big.bin");
  EXPECT_EQ(saved.downloads[0].url, server.url("/big.bin"));

  slow->store(false);
  FetchRun again({"--data-dir", data().string()}, out("again.jsonl"));
  ASSERT_EQ(again.wait(), 0);
  EXPECT_TRUE(read_file(downloads() / "big.bin") == *content);
  EXPECT_EQ(entries_of(downloads()), std::vector<std::string>{"big.bin"});
}

// A download of unknown length (a chunked answer) killed right after it was reported completed,
// while another download still runs: the next run finds it completed. It is not fetched again,
// and no numbered copy appears beside the finished file.
TEST_F(FetchDriverTest, AChunkedDownloadKilledRightAfterItsCompletionIsNotFetchedAgain) {
  auto content = test::make_content(200'000, 13);
  auto file = test::serve_file({.content = content, .chunked = true});
  auto requests = std::make_shared<std::atomic<int>>(0);
  server.route("/report.bin", [file, requests](const Request& r) {
    requests->fetch_add(1);
    return file(r);
  });
  auto held = std::make_shared<test::Gate>();
  server.route("/held.bin", [held](const Request&) {
    held->pass();
    return Reply::text(200, "held");
  });
  const test::OpenAtEnd open_at_end{held};
  auto args = base_args();
  args.insert(args.end(),
              {"--set", "max_concurrent=2", server.url("/held.bin"), server.url("/report.bin")});
  FetchRun run(args, out("out.jsonl"));
  // (Looked for in the text: the last line may be half written.)
  ASSERT_TRUE(at_once([&] {
    return read_file(out("out.jsonl")).find(R"("type":"completed")") != std::string::npos;
  }));
  run.signal(SIGKILL);
  EXPECT_EQ(run.wait(), 128 + SIGKILL);
  const int fetched = requests->load();

  held->release();
  FetchRun again({"--data-dir", data().string()}, out("again.jsonl"));
  ASSERT_EQ(again.wait(), 0) << again.err() << read_file(out("again.jsonl"));
  EXPECT_EQ(requests->load(), fetched);
  EXPECT_TRUE(read_file(downloads() / "report.bin") == *content);
  EXPECT_EQ(entries_of(downloads()), (std::vector<std::string>{"held.bin", "report.bin"}));
}

// A journal that is a link or a pipe is set aside at the start, never read or waited on: the
// records where the link points do not come back (and are not fetched) at every start, a pipe
// does not hang the run, and what the link points to stays as it was.
TEST_F(FetchDriverTest, AJournalThatIsALinkOrAPipeIsSetAsideAtTheStart) {
  auto requests = std::make_shared<std::atomic<int>>(0);
  server.route("/jl.bin", [requests](const Request&) {
    requests->fetch_add(1);
    return Reply::text(200, "jl");
  });
  server.route("/new.bin", test::serve_file({.content = test::make_content(1000, 3)}));
  DownloadRecord planted;
  planted.id = 1;
  planted.url = server.url("/jl.bin");
  planted.file_name = "jl.bin";
  planted.save_dir = downloads().string();
  planted.category = "General";
  planted.status = DownloadStatus::Downloading;
  const std::string line = R"({"seq":1,"download":)" + json::to_json(planted) + "}\n";
  const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>>
      cases = {
          {"a link",
           [&](const std::filesystem::path& at) {
             write_file(dir_.path() / "elsewhere.journal", line);
             std::filesystem::create_symlink(dir_.path() / "elsewhere.journal", at);
           }},
          {"a pipe",
           [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      };
  for (const auto& [what, plant] : cases) {
    std::filesystem::remove_all(data());
    std::filesystem::remove_all(downloads());
    std::filesystem::create_directories(data());
    plant(data() / "downloads.journal");
    for (int run_number = 1; run_number <= 2; ++run_number) {
      auto args = base_args();
      args.push_back(server.url("/new.bin"));
      FetchRun run(args, out(fmt::format("{}-{}.jsonl", what, run_number)));
      ASSERT_EQ(run.wait(), 0) << what << ", run " << run_number << ": " << run.err();
    }
    EXPECT_EQ(requests->load(), 0) << what;
    EXPECT_EQ(entries_of(downloads()), (std::vector<std::string>{"new (2).bin", "new.bin"}))
        << what;
    EXPECT_TRUE(std::filesystem::is_regular_file(
        std::filesystem::symlink_status(data() / "downloads.journal")))
        << what;
  }
  EXPECT_EQ(read_file(dir_.path() / "elsewhere.journal"), line);
}

// What an add's answer promises is on the disk before the answer goes out: in a trace of the
// system calls of vyk-fetch adding two links (and changing a setting first), each link's journal
// line is written and flushed (fdatasync), and the journal's new name flushed with its folder,
// before the event that answers the add is printed.
TEST_F(FetchDriverTest, AnAddIsOnTheDiskBeforeItIsAnswered) {
  const std::filesystem::path strace = "/usr/bin/strace";
  if (!std::filesystem::exists(strace)) GTEST_SKIP() << "no strace";
  const auto trace = out("trace");
  std::vector<std::string> argv = {strace.string(),
                                   "-f",
                                   "-s",
                                   "400",
                                   "-E",
                                   test::untraced_leak_check_env(),
                                   "-e",
                                   "trace=openat,write,fdatasync,fsync",
                                   "-o",
                                   trace.string(),
                                   fetch_program().string()};
  for (const auto& a : base_args()) argv.push_back(a);
  argv.insert(argv.end(), {"--no-start", server.url("/a.bin"), server.url("/b.bin")});
  const pid_t pid = test::start_child(argv, out("out.jsonl"), out("out.err"));
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (read_file(out("out.err")).find("PTRACE") != std::string::npos) {
    GTEST_SKIP() << "no tracing here: " << read_file(out("out.err"));
  }
  ASSERT_TRUE(WIFEXITED(status)) << read_file(out("out.err"));

  // The calls in the order they ended: a call another thread interrupted ends at its "resumed".
  struct Call {
    std::string name, args, result;
  };
  std::vector<Call> calls;
  std::map<std::string, Call> unfinished;  // by thread
  std::istringstream in(read_file(trace));
  for (std::string line; std::getline(in, line);) {
    const std::size_t space = line.find(' ');
    const std::string thread = line.substr(0, space);
    std::string rest = line.substr(space + 1);
    while (rest.starts_with(" ")) rest.erase(0, 1);
    if (rest.starts_with("<... ")) {
      auto it = unfinished.find(thread);
      if (it == unfinished.end()) continue;
      Call c = it->second;
      unfinished.erase(it);
      const std::size_t eq = rest.rfind(" = ");
      c.result = eq == std::string::npos ? "" : rest.substr(eq + 3);
      calls.push_back(c);
      continue;
    }
    const std::size_t open = rest.find('(');
    if (open == std::string::npos) continue;
    Call c{rest.substr(0, open), rest.substr(open + 1), ""};
    if (constexpr std::string_view kCut = " <unfinished ...>"; rest.ends_with(kCut)) {
      c.args.resize(c.args.size() - kCut.size());
      unfinished[thread] = c;
      continue;
    }
    const std::size_t eq = rest.rfind(" = ");
    c.result = eq == std::string::npos ? "" : rest.substr(eq + 3);
    calls.push_back(c);
  }

  const std::string data_dir = data().string();
  std::set<std::string> journal_fds, folder_fds;
  std::map<std::string, std::size_t>
      written;  // the journal line of each link: where it was written
  std::size_t flushed = 0, folder_flushed = 0, answers = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    const std::string fd = c.args.substr(0, c.args.find(','));
    const std::string result = c.result.substr(0, c.result.find(' '));
    if (c.name == "openat" && c.args.find(data_dir + "/downloads.journal\"") != std::string::npos &&
        c.args.find("O_APPEND") != std::string::npos && !result.starts_with("-")) {
      journal_fds.insert(result);
    } else if (c.name == "openat" && c.args.find("\"" + data_dir + "\"") != std::string::npos &&
               !result.starts_with("-")) {
      folder_fds.insert(result);
    } else if (c.name == "write" && journal_fds.contains(fd)) {
      for (const char* link : {"/a.bin", "/b.bin"}) {
        if (c.args.find(server.url(link)) != std::string::npos) written[link] = i;
      }
    } else if (c.name == "fdatasync" && journal_fds.contains(fd.substr(0, fd.find(')'))) &&
               result == "0") {
      flushed = i;
    } else if (c.name == "fsync" && folder_fds.contains(fd.substr(0, fd.find(')'))) &&
               result == "0" && folder_flushed == 0) {
      folder_flushed = i;
    } else if (c.name == "write" && fd == "1" &&
               c.args.find(R"(\"type\":\"list_changed\")") != std::string::npos) {
      const char* link = answers++ == 0 ? "/a.bin" : "/b.bin";
      ASSERT_TRUE(written.contains(link)) << link << " answered before its journal line";
      EXPECT_GT(flushed, written[link]) << link << " answered before its line was flushed";
      EXPECT_GT(folder_flushed, 0u) << link << " answered before the journal's name was flushed";
    }
  }
  EXPECT_EQ(answers, 2u);
}

// A stream killed while its pieces are joined (or a moment before or after): its record holds
// the name its pieces folder and joined file carry, so the next run finishes it under that name,
// fetching again the pieces the join had already used up, and leaves nothing else behind.
TEST_F(FetchDriverTest, AStreamKilledInItsJoinIsFinishedUnderItsNameByTheNextRun) {
  constexpr int kPieces = 16;
  std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
  std::string expected;
  for (int i = 0; i < kPieces; ++i) {
    auto piece = test::make_content(4 << 20, 100 + i);
    expected += *piece;
    const std::string name = fmt::format("p{}.ts", i);
    playlist += fmt::format("#EXTINF:1.0,\n{}\n", name);
    server.route("/s/" + name, test::serve_file({.content = piece}));
  }
  playlist += "#EXT-X-ENDLIST\n";
  server.route("/s/index.m3u8",
               test::serve_file({.content = std::make_shared<const std::string>(playlist),
                                 .content_type = "application/vnd.apple.mpegurl"}));
  auto args = base_args();
  args.push_back(server.url("/s/index.m3u8"));
  FetchRun run(args, out("out.jsonl"));
  ASSERT_TRUE(at_once([&] {
    return std::filesystem::exists(downloads() / "video.ts.vykpart") ||
           std::filesystem::exists(downloads() / "video.ts");
  }));
  run.signal(SIGKILL);
  EXPECT_EQ(run.wait(), 128 + SIGKILL);

  const Persisted saved = on_disk(data());
  ASSERT_EQ(saved.downloads.size(), 1u);
  EXPECT_EQ(saved.downloads[0].file_name, "video.ts");

  FetchRun again({"--data-dir", data().string()}, out("again.jsonl"));
  ASSERT_EQ(again.wait(), 0) << again.err();
  EXPECT_TRUE(read_file(downloads() / "video.ts") == expected);
  EXPECT_EQ(entries_of(downloads()), std::vector<std::string>{"video.ts"});
}

// Two links whose names differ by the part file's suffix: the second download's part file must
// never be made over the first one's finished file. However the names come out, every download
// reported completed has its own bytes under its name.
TEST_F(FetchDriverTest, APartFileNeverDestroysAnotherDownloadsFinishedFile) {
  const auto first = test::make_content(300000, 1);
  const auto second = test::make_content(500000, 2);
  FetchRun run(names_apart_by_part_suffix(first, second), out("out.jsonl"));
  run.wait();
  std::size_t completed = 0;
  for (const auto& e : run.events()) {
    if (e["type"] != "completed") continue;
    ++completed;
    const auto& record = e["data"];
    const auto& content = record["url"].get<std::string>().ends_with(".vykpart") ? first : second;
    EXPECT_TRUE(read_file(downloads() / record["file_name"].get<std::string>()) == *content)
        << record.dump();
  }
  // The first one always completes, and stays.
  EXPECT_GE(completed, 1u);
  EXPECT_TRUE(read_file(downloads() / "x.vykpart") == *first);
}

TEST_F(FetchDriverTest, AnExitWhoseLastSaveFailsSaysSoOnStandardError) {
  auto held = std::make_shared<test::Gate>();
  server.route("/held.bin", [held](const Request&) {
    held->pass();
    return Reply::text(200, "held");
  });
  const test::OpenAtEnd open_at_end{held};
  auto args = base_args();
  args.push_back(server.url("/held.bin"));
  FetchRun run(args, out("out.jsonl"));
  held->wait_until_reached();
  // A folder where downloads.json is to be replaced, once the start has read it (a start sets
  // such a thing aside): the save of the exit cannot go through.
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    std::filesystem::remove(data() / "downloads.json", ec);
    return std::filesystem::create_directory(data() / "downloads.json", ec);
  }));
  write_file(data() / "downloads.json" / "in the way", "x");
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 2);
  EXPECT_NE(run.err().find("vyk-fetch: the last save before exit failed; changes since the last "
                           "successful save are lost: downloads.json: Is a directory\n"),
            std::string::npos)
      << run.err();
}

TEST_F(FetchDriverTest, Usage) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--data-dir"}, {"--bogus"}, {"--data-dir", "x", "--queue", "-1"}}) {
    FetchRun run(args, out("usage.jsonl"));
    EXPECT_EQ(run.wait(), 64);
  }
  auto bad = base_args();
  bad.insert(bad.end(), {"--set", "max_connections=-1"});
  FetchRun run(bad, out("bad.jsonl"));
  EXPECT_EQ(run.wait(), 64);
}

}  // namespace
}  // namespace vyk
