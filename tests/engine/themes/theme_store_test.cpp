// The theme store on a real data folder: built-in and installed themes, the order of the list,
// hiding by id, install, removal, the style-sheet cache and the bounds on what the folder may hold.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/themes/theme_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/theme_fixtures.h"

namespace vyk::themes {
namespace {

namespace fs = std::filesystem;
namespace fix = test::themefix;

// Runs Themes on a temporary data folder and checks the list, the sheets and the files left on
// disk. put places packages straight into the themes folder, past the checks of install, while
// listed reduces the list to short strings that compare in order. The store looks up its data
// folder through a callback, so a test can also give it a lookup that fails. The list and css
// share a cache inside the store, so the order of calls in a test matters.
class ThemeStore : public ::testing::Test {
 protected:
  // The callback captures this and asks for the path when the store calls it, so it must not be
  // used after the fixture is gone.
  ThemeStore() : themes([this]() -> Result<fs::path, std::string> { return dir.path(); }) {}

  fs::path folder() const { return dir.path() / "themes"; }
  // Lets a test give a file a name that differs from the package's id, which install would not do.
  fs::path put(const std::string& name, const fix::Bytes& bytes) const {
    return fix::write(folder() / name, bytes);
  }
  // "id:name" of every listed theme, with a "*" for a built-in one.
  std::vector<std::string> listed() {
    // Calling list() also refreshes the store's cached sheets, so this is not a pure query.
    std::vector<std::string> out;
    for (const auto& l : themes.list()) {
      out.push_back(l.theme.manifest.id + ":" + l.theme.manifest.name + (l.builtin ? "*" : ""));
    }
    return out;
  }

  // Declared before themes, so the folder exists before the store is made and is removed after the
  // store is destroyed.
  test::TempDir dir;
  Themes themes;
};

using Names = std::vector<std::string>;

// A missing folder counts as an empty one: css finds no sheet and remove succeeds with nothing to
// delete.
TEST_F(ThemeStore, WithoutAThemesFolderOnlyTheBuiltInsExist) {
  EXPECT_EQ(listed(), (Names{"carbon:Carbon*", "classic:Classic*"}));
  EXPECT_EQ(themes.css("neon"), "");
  EXPECT_TRUE(themes.remove("neon").ok());
  EXPECT_FALSE(fs::exists(folder())) << "only an install creates the folder";
}

TEST_F(ThemeStore, ListsBuiltInsFirstThenUserThemesByNameAndHidesTakenIds) {
  put("b.vyk", fix::theme("beta", "beta"));
  // The upper-case ending must count as well, so the suffix is compared without regard to case.
  put("UPPER.VYK", fix::theme("alpha-caps", "Alpha"));
  put("z.vyk", fix::theme("dup", "Zeta"));
  put("a.vyk", fix::theme("dup", "alpha"));            // same id, earlier by name: this one wins
  put("mine.vyk", fix::theme("carbon", "My Carbon"));  // a built-in id is never replaced
  put("kept.vyk.bak", fix::theme("bak", "Backup"));    // not a package by its name
  put("notes.txt", {'h', 'i'});
  put("broken.vyk", {'x'});
  // A folder with a package's name must be passed over without spoiling the rest of the list, just
  // like the broken file above.
  fs::create_directories(folder() / "sub.vyk");

  EXPECT_EQ(listed(), (Names{"carbon:Carbon*", "classic:Classic*", "alpha-caps:Alpha", "dup:alpha",
                             "beta:beta"}));
  EXPECT_NE(themes.css("carbon"), "") << "the built-in carbon, not the hidden copy";
}

TEST(SortThemesByName, LowerCasesByUnicodeAndKeepsTheListingOrderOfEqualNames) {
  auto sorted = [](Names names) {
    std::vector<Theme> themes;
    for (auto& n : names) {
      Theme t;
      t.manifest.name = n;
      themes.push_back(t);
    }
    sort_themes_by_name(themes);
    Names out;
    for (auto& t : themes) out.push_back(t.manifest.name);
    return out;
  };
  // This pair differs only in the starting order of two names that are equal once lower-cased. A
  // sort that is not stable, or that breaks ties by the original letters, would fail one of the
  // two.
  EXPECT_EQ(sorted({"beta", "Alpha", "alpha"}), (Names{"Alpha", "alpha", "beta"}));
  EXPECT_EQ(sorted({"alpha", "Alpha", "beta"}), (Names{"alpha", "Alpha", "beta"}));
  // À lower-cases to à (U+00E0), which sorts after every ASCII letter.
  EXPECT_EQ(sorted({"\xc3\x80pple", "zebra", "Apple"}), (Names{"Apple", "zebra", "\xc3\x80pple"}));
  // Full lower-casing, not ASCII only: "ΣΑ" and "σα" are the same name.
  EXPECT_EQ(sorted({"\xce\xa3\xce\x91", "b", "\xcf\x83\xce\xb1"}),
            (Names{"b", "\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"}));
}

TEST_F(ThemeStore, InstallCopiesThePackageUnchangedUnderItsIdAndCachesIt) {
  const auto bytes = fix::theme("neon", "Neon", ":root{--bar:#0f0}");
  // The space and the capitals in the source name must not reach the folder: the copy is named
  // after the manifest's id.
  const auto source = fix::write(dir.path() / "downloads" / "Neon Theme.VYK", bytes);

  auto installed = themes.install(source);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(installed.value().manifest.id, "neon");
  const auto copy = test::read_file(folder() / "neon.vyk");
  ASSERT_TRUE(copy.has_value());
  // Byte for byte, because the signature covers the package and a rewritten copy would no longer
  // read.
  EXPECT_EQ(*copy, std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(themes.css("neon"), ":root{--bar:#0f0}");

  // Another package of the same id replaces both the file and the cached sheet.
  const auto newer = fix::theme("neon", "Neon", ":root{--bar:#00f}");
  // Without replacing the cache entry, css would go on returning the first sheet, as nothing calls
  // list before it is asked.
  ASSERT_TRUE(themes.install(fix::write(dir.path() / "newer.vyk", newer)).ok());
  EXPECT_EQ(*test::read_file(folder() / "neon.vyk"), std::string(newer.begin(), newer.end()));
  EXPECT_EQ(themes.css("neon"), ":root{--bar:#00f}");
  // The built-ins come first, so the last entry is the one user theme; the second install did not
  // add another.
  EXPECT_EQ(listed().back(), "neon:Neon");
}

// Install copies and does not move. Two files of the folder now hold the id "neon", the state that
// remove has to clear by content and not by name.
TEST_F(ThemeStore, InstallFromInsideTheFolderLeavesTheOriginalBeside) {
  const auto source = put("hand-copied.vyk", fix::theme("neon", "Neon"));
  ASSERT_TRUE(themes.install(source).ok());
  EXPECT_TRUE(fs::exists(source));
  EXPECT_TRUE(fs::exists(folder() / "neon.vyk"));
}

TEST_F(ThemeStore, InstallRefusals) {
  const auto good = fix::theme("neon", "Neon");
  auto damaged = good;
  // The signature is the last 64 bytes, so 70 from the end is inside the encrypted body. Signing
  // again lets the package pass the signature check and fail in the decryption, which gives
  // "damaged" instead of "not signed".
  damaged[damaged.size() - 70] ^= 1;
  fix::resign(damaged);
  const auto at = [&](const std::string& name) { return dir.path() / "in" / name; };
  fix::write(at(".vyk"), good);
  fix::write(at("x.vyk.txt"), good);
  fs::create_directories(at("a.vyk"));
  fix::write(at("big.vyk"), fix::Bytes(3 * 1024 * 1024, 0));
  // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
  // here, so an install that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo(at("pipe.vyk").c_str(), 0600), 0);
  fix::write(at("carbon.vyk"), fix::theme("carbon", "Carbon"));
  fix::write(at("damaged.vyk"), damaged);
  fix::write(at("plain.vyk"), {'n', 'o', 't'});

  // The first two rows hold a good package under a bad name, so the name alone must refuse them:
  // ".vyk" has nothing before the suffix and "x.vyk.txt" ends in another one. Later rows have an
  // acceptable name and fail on what is found there.
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {at(".vyk"), "choose a .vyk theme file"},
      {at("x.vyk.txt"), "choose a .vyk theme file"},
      {dir.path().string() + "/..", "choose a .vyk theme file"},
      {at("missing.vyk"), "No such file or directory (os error 2)"},
      {at("a.vyk"), "not a Vyk theme file"},
      {at("big.vyk"), "not a Vyk theme file"},
      {at("pipe.vyk"), "not a Vyk theme file"},  // and no wait for a writer
      {at("carbon.vyk"), "\"carbon\" is built into Vyk"},
      {at("damaged.vyk"), "the theme file is damaged"},
      {at("plain.vyk"), "not a Vyk theme file"},
  };
  for (const auto& c : cases) {
    auto r = themes.install(c.path);
    EXPECT_EQ(r.ok() ? "installed" : r.error(), c.error) << c.path;
  }
  // The folder must therefore be created after the last check, not at the start of an install.
  EXPECT_FALSE(fs::exists(folder())) << "nothing refused reaches the themes folder";
}

// The user chose this path, so the link is followed. Links inside the themes folder are treated
// differently, as the tests below show.
TEST_F(ThemeStore, InstallFollowsALinkTheUserNames) {
  const auto target = fix::write(dir.path() / "real.vyk", fix::theme("neon", "Neon"));
  fs::create_symlink(target, dir.path() / "link.vyk");
  EXPECT_TRUE(themes.install(dir.path() / "link.vyk").ok());
}

// A link planted in the themes folder, at the package's name or a temporary name an older
// install used, leads the install nowhere; the folder an install creates is the user's alone.
TEST_F(ThemeStore, InstallNeverWritesThroughAPlantedLink) {
  const fs::path victim = dir.path() / "victim";
  test::write_file(victim, "someone else's file");
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  fs::create_directories(folder());
  ASSERT_EQ(::chmod(folder().c_str(), 0700), 0);
  // Opening either name for writing would follow the link and overwrite the victim. The install
  // has to put a new file in place of the link itself.
  for (const char* name : {"neon.vyk", "neon.vyk.tmp"}) fs::create_symlink(victim, folder() / name);
  const auto bytes = fix::theme("neon", "Neon");
  ASSERT_TRUE(themes.install(fix::write(dir.path() / "in" / "neon.vyk", bytes)).ok());
  EXPECT_EQ(test::read_file(victim), "someone else's file");
  EXPECT_FALSE(fs::is_symlink(folder() / "neon.vyk"));
  EXPECT_EQ(test::read_file(folder() / "neon.vyk"), std::string(bytes.begin(), bytes.end()));

  fs::remove_all(folder());
  // With mask 0 the mode asked for reaches the disk unchanged; a mask of 077 would turn a careless
  // 0777 into 0700 and hide it. The old mask is put back before the first ASSERT, which could
  // otherwise leave the test early and pass mask 0 on to the tests after it.
  const mode_t old_mask = ::umask(0);
  const auto made = themes.install(fix::write(dir.path() / "in" / "neon.vyk", bytes));
  ::umask(old_mask);
  ASSERT_TRUE(made.ok());
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ThemeStore, AnUnknownDataFolderIsTheLookupsError) {
  // Install and remove must hand this text on unchanged, while list has no way to report it and
  // falls back to the built-ins.
  Themes lost([]() -> Result<fs::path, std::string> { return std::string("no home folder"); });
  const auto source = fix::write(dir.path() / "n.vyk", fix::theme("neon", "Neon"));
  auto installed = lost.install(source);
  EXPECT_EQ(installed.ok() ? "installed" : installed.error(), "no home folder");
  auto removed = lost.remove("neon");
  EXPECT_EQ(removed.ok() ? "removed" : removed.error(), "no home folder");
  EXPECT_EQ(lost.list().size(), 2u) << "the built-ins are still there";
}

TEST_F(ThemeStore, RemoveDeletesEveryFileHoldingTheIdWhateverItsName) {
  put("neon.vyk", fix::theme("neon", "Neon", "a{}"));
  // The list skips this name, but remove reads the id inside the file, so a renamed copy cannot
  // bring the theme back later.
  put("old copy.vyk.bak", fix::theme("neon", "Neon old"));
  put("other.vyk", fix::theme("other", "Other"));
  EXPECT_EQ(themes.css("neon"), "a{}");

  ASSERT_TRUE(themes.remove("neon").ok());
  EXPECT_FALSE(fs::exists(folder() / "neon.vyk"));
  EXPECT_FALSE(fs::exists(folder() / "old copy.vyk.bak"));
  EXPECT_TRUE(fs::exists(folder() / "other.vyk"));
  EXPECT_EQ(themes.css("neon"), "") << "the cache entry went with the files";

  // Refused with an error, unlike an unknown id, for which remove reports success.
  auto builtin = themes.remove("carbon");
  EXPECT_EQ(builtin.ok() ? "removed" : builtin.error(), "built-in themes cannot be removed");
}

TEST_F(ThemeStore, TheCacheServesASheetUntilTheNextList) {
  const auto file = put("neon.vyk", fix::theme("neon", "Neon", "a{}"));
  EXPECT_EQ(themes.css("neon"), "a{}");
  // Deleted behind the store's back, so the next answer can come only from the cache.
  fs::remove(file);
  EXPECT_EQ(themes.css("neon"), "a{}");
  // Called for its effect on the cache. The list no longer finds neon, yet its entry stays; remove
  // is what drops it.
  listed();
  EXPECT_EQ(themes.css("neon"), "a{}") << "list replaces entries, it does not drop them";
  EXPECT_EQ(themes.css("classic"), "") << "classic has no sheet";
}

TEST_F(ThemeStore, TheFolderIsReadWithBounds) {
  const auto outside = fix::write(dir.path() / "elsewhere.vyk", fix::theme("linked", "Linked"));
  fs::create_directories(folder());
  ASSERT_EQ(::mkfifo((folder() / "pipe.vyk").c_str(), 0600), 0);
  fs::create_symlink(outside, folder() / "link.vyk");
  // This file has no end, so following the link and reading it whole would never finish.
  fs::create_symlink("/dev/zero", folder() / "zero.vyk");
  // A real package padded past 2 MiB: never read whole, never listed.
  auto big = fix::theme("big", "Big");
  big.resize(3 * 1024 * 1024);
  put("big.vyk", big);
  put("ok.vyk", fix::theme("ok", "Ok"));

  EXPECT_EQ(listed(), (Names{"carbon:Carbon*", "classic:Classic*", "ok:Ok"}));
  EXPECT_EQ(themes.css("linked"), "");
  // Success although the theme stays on disk: the link was not followed, so no file of the folder
  // holds this id.
  EXPECT_TRUE(themes.remove("linked").ok());
  EXPECT_TRUE(fs::is_symlink(folder() / "link.vyk")) << "a link is no package of the folder";
}

TEST_F(ThemeStore, IdsThatCouldNameOtherFilesFindNothing) {
  put("ok.vyk", fix::theme("ok", "Ok"));
  // None of these meets the id rule, so no valid package can carry them. Joined to a path
  // unchecked, some would point outside the folder or at ok.vyk itself.
  for (const std::string id : {"../ok", "ok.vyk", "/", "", "..", "themes/ok"}) {
    EXPECT_EQ(themes.css(id), "") << id;
    EXPECT_TRUE(themes.remove(id).ok()) << id;
  }
  EXPECT_TRUE(fs::exists(folder() / "ok.vyk"));
}

TEST_F(ThemeStore, ThemeInfoKeepsTheManifestsOrderAndLeavesOutAMissingWindow) {
  Manifest m;
  m.id = "a";
  m.name = "A";
  m.name_fa = "آ";
  m.version = "1";
  m.author = "Me";
  m.description = "d";
  m.description_fa = "د";
  m.swatch = {"#111"};
  // The members hold distinct values, so two swapped ones would show. An absent window is left out
  // and not written as null, and builtin comes last, after the manifest's own members.
  EXPECT_EQ(json::to_json(ThemeInfo{m, false}),
            R"({"id":"a","name":"A","name_fa":"آ","version":"1","author":"Me","description":"d",)"
            R"("description_fa":"د","swatch":["#111"],"builtin":false})");
  m.window = WindowSize{1, 2, 3, 4};
  EXPECT_EQ(json::to_json(ThemeInfo{m, true}),
            R"({"id":"a","name":"A","name_fa":"آ","version":"1","author":"Me","description":"d",)"
            R"("description_fa":"د","swatch":["#111"],)"
            R"("window":{"width":1,"height":2,"min_width":3,"min_height":4},"builtin":true})");
}

}  // namespace
}  // namespace vyk::themes
