// A real browser end to end: Debian's Chromium, headless, loads a small extension made here (a
// fixed key, so its id is known), which sends native messages; Chromium finds our host through the
// manifest that the program's registration wrote into the NativeMessagingHosts folder of
// Chromium's profile ($XDG_CONFIG_HOME/chromium), starts it with the extension's origin, and the
// extension reports every reply to a loopback server of the test.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/core/text.h"
#include "host/register/register.h"
#include "platform/known_folders.h"
#include "tests/support/child_process.h"
#include "tests/support/patience.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "tests/support/virtual_display.h"

namespace vyk::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path kBin = VYK_TEST_BIN_DIR;
const fs::path kChromium = "/usr/bin/chromium";

// The extension's public key (DER, base64) and the id Chromium derives from it.
constexpr const char* kExtensionKey =
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAutJwSXcb4NZgJNKFkidrGHAaB2VnxX62MgSwLZBjyRyxM+"
    "aMBVUXSh8sulVXzK9KOtyixIHnwIEG2iVHNSVS111ScuaoYmnFWZqSrRkk191dsjU230fLH4giDOQmfB6l8cGxzrk6XiTN"
    "R1RWrEg7o7YydZAYyg+WgwQ+y/"
    "0MQBcB7QdkYZLqFwsZB79i8XSobyT4nT5ICZ2wxH7j9VgKmtdvVwoofVMtbwjIqAxmYNAPp87t8DuDow5ZGJdB9V7Rsy9M"
    "fxbPNWXGnxI/4fgH1al/idX2mEol3ifMdPYUV+GJriiakD6IBS9Mk7kHV4g7zU9xjJYoEwYYV/2C7mUaGQIDAQAB";
constexpr const char* kExtensionId = "fhoglgnojkofomeilfbniadmaiemleii";

struct Case {
  std::string name;
  json message;
};

// The extension: one service worker that sends each case's message in turn and reports
// {name, reply} or {name, error} as the query of a GET to the test's server.
void write_extension(const fs::path& dir, const std::vector<Case>& cases, int port) {
  json manifest = {{"manifest_version", 3},
                   {"name", "Vyk native messaging test"},
                   {"version", "1.0"},
                   {"key", kExtensionKey},
                   {"permissions", {"nativeMessaging"}},
                   {"host_permissions", {"http://127.0.0.1/*"}},
                   {"background", {{"service_worker", "worker.js"}}}};
  json list = json::array();
  for (const auto& c : cases) list.push_back({{"name", c.name}, {"message", c.message}});
  fs::create_directories(dir);
  test::write_file(dir / "manifest.json", manifest.dump(2));
  test::write_file(dir / "worker.js",
                   "const cases = " + list.dump() + ";\n" +
                       "const report = (r) => fetch('http://127.0.0.1:" + std::to_string(port) +
                       "/report?' + encodeURIComponent(JSON.stringify(r)), {mode: 'no-cors'});\n"
                       "(async () => {\n"
                       "  for (const c of cases) {\n"
                       "    let r;\n"
                       "    try {\n"
                       "      r = {name: c.name, reply: await chrome.runtime.sendNativeMessage(\n"
                       "          'com.veltrix.vyk', c.message)};\n"
                       "    } catch (e) {\n"
                       "      r = {name: c.name, error: String((e && e.message) || e)};\n"
                       "    }\n"
                       "    await report(r);\n"
                       "  }\n"
                       "})();\n");
}

// Chromium in a process group of its own, ended with everything it started.
class Browser {
 public:
  Browser(const fs::path& home, const fs::path& profile, const fs::path& extension,
          const fs::path& runtime, const std::vector<test::EnvChange>& more_env) {
    std::vector<std::string> args = {kChromium.string(), "--headless=new", "--no-sandbox",
                                     "--disable-gpu", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync",
                                     "--no-first-run", "--no-default-browser-check",
                                     // Headless runs on a throwaway profile otherwise, and the
                                     // profile is where Chromium looks for native hosts.
                                     "--user-data-dir=" + profile.string(),
                                     "--load-extension=" + extension.string(), "about:blank"};
    // The started application's own registration (of the build's extension) goes to
    // ~/.config, apart from the profile the browser reads.
    std::vector<test::EnvChange> changes = {{"HOME", home.string()},
                                            {"XDG_CONFIG_HOME", (home / ".config").string()},
                                            {"XDG_CACHE_HOME", (home / ".cache").string()},
                                            {"XDG_DATA_HOME", (home / ".local/share").string()},
                                            {"XDG_RUNTIME_DIR", runtime.string()}};
    changes.insert(changes.end(), more_env.begin(), more_env.end());
    auto env = test::changed_environment(changes);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (home / "chromium.log").string();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~Browser() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  pid_t pid_ = -1;
};

class ChromiumHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kChromium)) GTEST_SKIP() << "chromium is not installed";
    server_.route("/report", [](const test::Request&) {
      test::Reply r;
      r.content = std::make_shared<const std::string>("");
      return r;
    });
  }

  // Runs the extension's cases against `host` (registered for the extension as Chromium's
  // native host) and gives each case's report by name. The browser, and so the host and whatever
  // the host starts, runs with a HOME, XDG folders and runtime folder of the test's own, plus
  // `more_env` (a DISPLAY for an application with windows).
  std::map<std::string, json> run(const std::vector<Case>& cases, const fs::path& host,
                                  const std::vector<test::EnvChange>& more_env = {}) {
    const fs::path home = dir_.path() / "home";
    const fs::path runtime = dir_.path() / "run";
    fs::create_directories(runtime);
    // The program's registration of `host` for the test's extension, for a user whose
    // XDG_CONFIG_HOME is a folder of its own; Chromium's profile is the folder "chromium" there.
    const fs::path config_home = dir_.path() / "xdg config";
    {
      test::ScopedEnv env({{"HOME", home.string()}, {"XDG_CONFIG_HOME", config_home.string()}});
      Registration registration{
          host,         dir_.path() / "data", *platform::home_dir(), *platform::config_home(),
          kExtensionId, "vyk@veltrix.com"};
      const auto written = write_manifests(registration);
      EXPECT_TRUE(written.ok()) << written.error();
    }
    write_extension(dir_.path() / "extension", cases, server_.port());

    std::map<std::string, json> reports;
    Browser browser(home, config_home / "chromium", dir_.path() / "extension", runtime, more_env);
    test::Patience patience(120s);
    while (reports.size() < cases.size() && !patience.over()) {
      for (const auto& r : server_.requests()) {
        const auto q = r.target.find('?');
        if (r.path() != "/report" || q == std::string::npos) continue;
        auto report = json::parse(percent_decode(r.target.substr(q + 1)), nullptr, false);
        if (report.is_object()) reports[report.value("name", "")] = report;
      }
      std::this_thread::sleep_for(100ms);
    }
    if (reports.size() < cases.size()) {
      ADD_FAILURE() << "reports: " << json(reports).dump() << "\nchromium said:\n"
                    << test::read_file(home / "chromium.log").value_or("");
    }
    return reports;
  }

  test::TempDir dir_;
  test::TestHttpServer server_;
};

TEST_F(ChromiumHost, APingWithoutTheApplicationIsAnsweredByTheHost) {
  auto reports = run({{"ping", {{"type", "ping"}}}}, kBin / "vyk-host");
  EXPECT_EQ(
      reports["ping"],
      json({{"name", "ping"},
            {"reply", {{"error", "Vyk is not running"}, {"ok", false}, {"running", false}}}}));
}

// The process at the other end of the running application's socket in `runtime`, or -1.
pid_t application_pid(const fs::path& runtime) {
  for (const auto& entry : fs::directory_iterator(runtime)) {
    if (entry.path().extension() != ".sock") continue;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, entry.path().c_str(), sizeof address.sun_path - 1);
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool found = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    ::close(fd);
    if (found) return peer.pid;
  }
  return -1;
}

// Where the standard error of `pid` and of each process it started, in turn, leads (those whose
// descriptors can be read: a sandboxed one may be out of reach).
std::vector<std::pair<pid_t, std::string>> standard_errors(pid_t pid) {
  std::vector<std::pair<pid_t, std::string>> out;
  std::vector<pid_t> todo = {pid};
  while (!todo.empty()) {
    const std::string proc = "/proc/" + std::to_string(todo.back());
    const pid_t p = todo.back();
    todo.pop_back();
    std::error_code ec;
    const auto target = fs::read_symlink(proc + "/fd/2", ec);
    if (!ec) out.emplace_back(p, target.string());
    for (const auto& task : fs::directory_iterator(proc + "/task", ec)) {
      std::ifstream children(task.path() / "children");
      for (pid_t child; children >> child;) todo.push_back(child);
    }
  }
  return out;
}

// Whether `pid` runs (not reaped by anyone yet counts as ended).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST_F(ChromiumHost, AnAddStartsTheApplicationAndABatchIsAddedByIt) {
  test::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  server_.route("/file.bin", [](const test::Request&) {
    test::Reply r;
    r.content = std::make_shared<const std::string>(4096, 'f');
    return r;
  });
  // The add finds nobody, so the host starts the program, which takes the link into its waiting
  // list; the batch then reaches the program that runs by now.
  auto reports =
      run({{"add", {{"type", "add"}, {"url", server_.url("/file.bin")}}},
           {"batch", {{"type", "batch"}, {"items", {{{"url", server_.url("/file.bin?2")}}}}}}},
          kBin / "vyk", {{"DISPLAY", display.name()}, {"NO_AT_BRIDGE", "1"}});
  EXPECT_EQ(reports["add"], json({{"name", "add"}, {"reply", {{"ok", true}}}}));
  EXPECT_EQ(reports["batch"],
            json({{"name", "batch"},
                  {"reply", {{"added", 1}, {"errors", json::array()}, {"ok", true}}}}));

  // The program runs on its own, detached from the browser. The host read its standard error
  // only while it started, so neither it nor what it started (WebKit's processes) writes there
  // now: a write to a pipe nobody reads would end them.
  const pid_t application = application_pid(dir_.path() / "run");
  ASSERT_GT(application, 0);
  const auto errors = standard_errors(application);
  ASSERT_FALSE(errors.empty());
  for (const auto& [pid, target] : errors) EXPECT_EQ(target, "/dev/null") << "process " << pid;
  // End it.
  ::kill(application, SIGTERM);
  test::Patience patience(60s);
  while (running(application) && !patience.over()) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(running(application));
}

}  // namespace
}  // namespace vyk::host
