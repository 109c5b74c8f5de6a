#pragma once
// A temporary folder that is removed with everything in it when the object goes, and small file
// helpers.
//
//   vyk::test::TempDir dir;
//   dir.write("a.txt", "hello");
//   EXPECT_EQ(vyk::test::read_file(dir.path() / "a.txt"), "hello");

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyk::test {

class TempDir {
 public:
  // Under $TMPDIR (or /tmp), named "vyk-test-" and a random part.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `name` inside the folder (creating folders on the way); returns its path.
  std::filesystem::path write(const std::filesystem::path& name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// The whole file, or none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
// The names in a folder, sorted: what a test expects to be left there, compared whole.
std::vector<std::string> entries_of(const std::filesystem::path& dir);

}  // namespace vyk::test
