#pragma once
// A file system of its own for one test, mounted in a mount namespace of its own (by a shell
// started under `unshare -m`), so that nothing stays mounted whatever becomes of the test: the
// shell unmounts when the test lets go of it, or when the test process dies and its pipe closes.
// The test reaches it through /proc/<pid>/root.
//
//   test::PrivateVolume fat(test::PrivateVolume::Kind::Vfat);
//   if (!fat.ready()) GTEST_SKIP() << fat.why_not();
//   write_file(fat.path() / "a.txt", "x");
//
// Needs the right to make mount namespaces (root, as the tests run in CI) and, per kind, the
// programs named below (scripts/install-deps.sh installs them).

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace vyk::test {

class PrivateVolume {
 public:
  enum class Kind {
    // FAT through FUSE (fusefat on an image file, dosfstools to make it): names fold case.
    Vfat,
    // exFAT through FUSE (exfat-fuse on a loop device, exfatprogs to make it): names fold case.
    Exfat,
    // A small tmpfs: names are told apart exactly.
    Tmpfs,
  };
  explicit PrivateVolume(Kind kind);
  ~PrivateVolume();
  PrivateVolume(const PrivateVolume&) = delete;
  PrivateVolume& operator=(const PrivateVolume&) = delete;

  bool ready() const { return ready_; }
  // Why the volume could not be mounted.
  const std::string& why_not() const { return why_not_; }
  // The volume's root as this process sees it.
  std::filesystem::path path() const;

 private:
  TempDir work_;
  pid_t shell_ = -1;
  int to_shell_ = -1;
  bool ready_ = false;
  std::string why_not_;
};

}  // namespace vyk::test
