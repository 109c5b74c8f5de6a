/*
 * Mounts a file system for one test and keeps it through a helper shell. The constructor makes an
 * image if the kind needs one, starts the shell in its own mount namespace and reads one line from
 * it to learn whether the mount worked. If a step fails, the reason is kept and the object stays
 * not ready. The destructor ends the shell's input and waits for it to exit.
 */
#include "tests/support/private_volume.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "tests/support/child_process.h"

extern char** environ;

namespace vyk::test {
namespace {

constexpr const char* kMountDir = "volume";
constexpr const char* kImage = "volume.img";

// Programs such as mkfs.vfat and mount live in the system's folders, which a test's PATH may lack.
constexpr const char* kPath =
    "export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// What makes the image (nothing for tmpfs) and what mounts it at "volume", run in the work folder.
struct Recipe {
  std::string make;
  std::string mount;
};

Recipe recipe_of(PrivateVolume::Kind kind) {
  switch (kind) {
    case PrivateVolume::Kind::Vfat:
      // The size counts blocks of 1024 bytes: 32768 of them make 32 MiB.
      return {fmt::format("mkfs.vfat -C {} 32768", kImage),
              fmt::format("fusefat -o rw+ {} {}", kImage, kMountDir)};
    case PrivateVolume::Kind::Exfat:
      return {fmt::format("truncate -s 32M {0} && mkfs.exfat {0}", kImage),
              fmt::format("mount -t exfat-fuse -o loop {} {}", kImage, kMountDir)};
    case PrivateVolume::Kind::Tmpfs:
      return {"", fmt::format("mount -t tmpfs -o size=64m vyk-volume {}", kMountDir)};
  }
  return {};
}

}  // namespace

PrivateVolume::PrivateVolume(Kind kind) {
  const Recipe recipe = recipe_of(kind);
  std::filesystem::create_directory(work_.path() / kMountDir);
  if (!recipe.make.empty()) {
    const auto made = run_child(
        "/bin/sh",
        {"-c", fmt::format("{}; cd '{}' && {}", kPath, work_.path().string(), recipe.make)}, "");
    if (made.status != 0) {
      why_not_ = "cannot make the volume's image: " + made.err;
      return;
    }
  }
  // The shell mounts, says "ready", and unmounts when its standard input ends.
  const std::string script = fmt::format(
      "{}; cd '{}' && {} && echo ready && {{ cat >/dev/null; umount {} || umount -l {}; }}", kPath,
      work_.path().string(), recipe.mount, kMountDir, kMountDir);
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // Close-on-exec keeps the parent's ends out of the shell: with its own copy of in[1], its cat
  // would never see the input end. The copies made by dup2 on 0 and 1 stay open.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    why_not_ = "no pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string err = (work_.path() / "mount.err").string();
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // unshare replaces itself with sh without forking, so shell_ is the pid of the shell inside the
  // namespace, as path() needs.
  std::vector<std::string> argv{"unshare", "-m", "--propagation", "private", "sh", "-c", script};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (::posix_spawnp(&shell_, "unshare", &actions, nullptr, args.data(), environ) != 0) shell_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_shell_ = in[1];
  // The parent's copy of out[1] is closed by now, so a shell that fails to mount ends this read
  // instead of blocking it.
  std::string said;
  char c = 0;
  while (shell_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') said += c;
  ::close(out[0]);
  ready_ = said == "ready";
  if (!ready_) {
    why_not_ = "cannot mount the volume: " + read_file(err).value_or("");
  }
}

PrivateVolume::~PrivateVolume() {
  // Must come before the wait: the shell unmounts only once its input ends.
  if (to_shell_ >= 0) ::close(to_shell_);
  if (shell_ > 0) {
    int status = 0;
    while (::waitpid(shell_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::filesystem::path PrivateVolume::path() const {
  // With shell pid 42 and work folder /tmp/w this is /proc/42/root/tmp/w/volume, which exists only
  // while the shell runs.
  return fmt::format("/proc/{}/root{}", shell_, (work_.path() / kMountDir).string());
}

}  // namespace vyk::test
