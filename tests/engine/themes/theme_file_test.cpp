// The theme reader through real packages made with the test key: every refusal with its message,
// and the record rules (any order, unknown types skipped, later records replacing earlier ones).

#include <gtest/gtest.h>

#include <functional>

#include "engine/themes/theme_file.h"
#include "engine/themes/theme_format.h"
#include "tests/support/theme_fixtures.h"

namespace vyk::themes {
namespace {

namespace fix = test::themefix;
using Bytes = fix::Bytes;

// Builds complete packages in memory, passes them to parse_theme_file and compares the refusal
// text or the theme that comes back. error_of folds both outcomes into one string, so a package
// read by mistake shows its id in the mismatch; read_ok is the counterpart for packages that must
// read. Editing a finished package breaks its signature, so a row aimed at a check behind the
// signature has to call fix::resign after the edit. Rows about records and manifests build the
// package from records or plaintext instead.
std::string error_of(const Bytes& bytes) {
  auto theme = parse_theme_file(bytes);
  if (theme.ok()) return "(read as theme " + theme.value().manifest.id + ")";
  return theme_error_text(theme.error());
}

// Expected value for the manifest forms below. The whole manifest is compared, so the members left
// untouched here also require the reader to leave them at their defaults.
Manifest manifest_a(std::optional<WindowSize> window = std::nullopt, std::string name_fa = "") {
  Manifest m;
  m.id = "a";
  m.name = "A";
  m.name_fa = std::move(name_fa);
  m.window = window;
  return m;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure the
// caller goes on with an empty Theme, and its own checks then fail too instead of reading a value
// that is not there.
Theme read_ok(const Bytes& bytes) {
  auto theme = parse_theme_file(bytes);
  EXPECT_TRUE(theme.ok()) << theme_error_text(theme.error());
  return theme.ok() ? theme.value() : Theme{};
}

Bytes valid() {
  return fix::theme("neon", "Neon", ":root{--bar:#0f0}");
}

// Works on its own copy and leaves the signature as it was, so a row sees the message of a check
// that comes before the signature, or "not signed". at() throws if an offset lies outside the
// package.
Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

// Changes the header before the package is built from it, unlike with_byte, which edits finished
// bytes.
fix::Header header_with(std::function<void(fix::Header&)> change) {
  auto h = fix::cheap_header();
  change(h);
  return h;
}

// A package whose plaintext is one valid manifest record followed by `tail`.
Bytes manifest_then(const std::string& tail) {
  // The first record is framed by encode_records, and the tail is appended raw, so it can hold a
  // record header that is cut short or lies about its length.
  return fix::package_of_plaintext(pack::encode_records(std::vector{fix::manifest_of("a", "A")}) +
                                   tail);
}

// The rows fix the order of the checks: least size and magic, greatest size, format, cost and body
// length, signature, decryption, records, manifest JSON, then the id and sheet rules. A package
// wrong in two ways must give the message of the earlier check. For example, format 2 is written
// over a signed package without signing it again and is still answered with "newer Vyk", not "not
// signed".
TEST(ParseThemeFile, RefusesWithTheMessageOfTheFirstFailingCheck) {
  const std::string not_theme = "not a Vyk theme file";
  const std::string damaged = "the theme file is damaged";
  const std::string not_signed = "the theme is not signed by Veltrix";

  const struct {
    const char* name;
    std::function<Bytes()> bytes;
    std::string message;
  } cases[] = {
      {"119 bytes with the magic",
       [] {
         // One byte below kMinFileSize, with the magic intact, so the length alone must refuse it.
         auto b = valid();
         b.resize(119);
         return b;
       },
       not_theme},
      {"wrong magic", [] { return with_byte(valid(), 1, 'X'); }, not_theme},
      {"empty file", [] { return Bytes(); }, not_theme},
      {"one byte past 2 MiB, before the format byte counts",
       [] {
         // Everything after the magic is zero, so the format byte reads 0 and would give the
         // "newer Vyk" message if the size were not checked first.
         Bytes b(format::kMaxFileSize + 1, 0);
         std::copy(format::kMagic.begin(), format::kMagic.end(), b.begin());
         return b;
       },
       "invalid theme: file is too large"},
      {"format 0",
       [] {
         return fix::package({fix::manifest_of("a", "A")},
                             header_with([](auto& h) { h.format = 0; }));
       },
       "this theme needs a newer Vyk (format 0)"},
      {"format 2", [] { return with_byte(valid(), format::kFormatOffset, 2); },
       "this theme needs a newer Vyk (format 2)"},
      {"cost 21 with a good signature",
       [] {
         // Signed again so that the signature cannot be the reason. 20 is the highest cost that
         // reads, as the last test shows, which makes 21 the first one refused.
         auto b = with_byte(valid(), format::kCostOffset, 21);
         fix::resign(b);
         return b;
       },
       damaged},
      {"a byte after the signature",
       [] {
         auto b = valid();
         b.push_back(0);
         return b;
       },
       damaged},
      {"body length one short",
       [] {
         auto b = valid();
         // Lowers the low byte of the length. The body then seems to end one byte early, and
         // header, body and signature no longer add up to the file size.
         b[format::kBodyLengthOffset] -= 1;
         return b;
       },
       damaged},
      {"120 bytes of the right shape, not signed",
       [] {
         Bytes b(format::kMinFileSize, 0x5a);
         std::copy(format::kMagic.begin(), format::kMagic.end(), b.begin());
         b[format::kFormatOffset] = 1;
         b[format::kCostOffset] = 0;
         // The length is little-endian, so this is 16, the body of the smallest package. It has to
         // match the 120 bytes exactly, or the row would end as "damaged" before the signature is
         // looked at.
         b[format::kBodyLengthOffset] = 16;
         b[format::kBodyLengthOffset + 1] = b[format::kBodyLengthOffset + 2] =
             b[format::kBodyLengthOffset + 3] = 0;
         return b;
       },
       not_signed},
      {"reserved byte changed", [] { return with_byte(valid(), format::kReservedOffset + 1, 7); },
       not_signed},
      {"nonce byte changed",
       [] {
         auto b = valid();
         // Flipping a bit changes the byte whatever it held; writing a fixed value could by chance
         // leave the package intact.
         b[format::kNonceOffset] ^= 1;
         return b;
       },
       not_signed},
      {"body byte changed",
       [] {
         auto b = valid();
         b[format::kHeaderSize + 3] ^= 1;
         return b;
       },
       not_signed},
      {"signature byte changed",
       [] {
         auto b = valid();
         b.back() ^= 1;
         return b;
       },
       not_signed},
      {"signature whose S is raised by the group order (same value, not canonical)",
       [] {
         // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
         static constexpr std::uint8_t kOrder[32] = {
             0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
             0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
             0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
         auto b = valid();
         // S is the second half of the signature, the last 32 bytes of the file. The loop adds the
         // group order byte by byte from the low end: 0x20 + 0xed = 0x10d stores 0x0d and carries
         // 1. S is below the order, so the sum stays below 2^254 and no carry is lost at the top.
         // A verifier that reduces S instead of checking its range would accept the result.
         std::uint8_t* s = b.data() + b.size() - 32;
         unsigned carry = 0;
         for (int i = 0; i < 32; ++i) {
           const unsigned sum = s[i] + kOrder[i] + carry;
           s[i] = static_cast<std::uint8_t>(sum);
           carry = sum >> 8;
         }
         return b;
       },
       not_signed},
      {"signed by another key",
       [] {
         auto b = valid();
         fix::resign_with_stranger_key(b);
         return b;
       },
       not_signed},
      {"reserved byte changed and signed again: the decryption fails",
       [] {
         // The signature is good again, so the refusal comes from the decryption: the reserved
         // bytes are bound to the body even though they carry no meaning here.
         auto b = with_byte(valid(), format::kReservedOffset, 1);
         fix::resign(b);
         return b;
       },
       damaged},
      {"nonce changed and signed again",
       [] {
         auto b = valid();
         b[format::kNonceOffset + 5] ^= 0x80;
         fix::resign(b);
         return b;
       },
       damaged},
      {"empty plaintext (120 bytes, signed)", [] { return fix::package_of_plaintext(""); },
       damaged},
      {"1 stray byte after the records", [] { return manifest_then("\x02"); }, damaged},
      {"4 stray bytes after the records",
       [] { return manifest_then(std::string("\x02\x00\x00\x00", 4)); }, damaged},
      {"record length past the end",
       [] {
         // Type 2 with length 5, but four bytes follow. The size 9 is given because the text holds
         // zero bytes (5 of header, 4 of data), and the literal is split because "abcd" are hex
         // digits that would otherwise join the last \x00.
         return manifest_then(
             std::string("\x02\x05\x00\x00\x00"
                         "abcd",
                         9));
       },
       damaged},
      {"style sheet that is not UTF-8",
       [] {
         return fix::package({fix::manifest_of("a", "A"), fix::style_sheet("a{b:\xff}")});
       },
       damaged},
      {"no manifest record", [] { return fix::package({fix::style_sheet("a{}")}); }, damaged},
      {"a bad manifest fails even when a good one follows",
       [] {
         // A manifest is parsed when its record is met, so the later one gets no chance to replace
         // it. Column 10 is the closing brace, where the missing name becomes certain.
         return fix::package({fix::manifest("{\"id\":\"a\"}"), fix::manifest_of("a", "A")});
       },
       "invalid theme: missing field `name` at line 1 column 10"},
      {"window without min_height",
       [] {
         // Column 66 is the inner closing brace: the text up to the value 3 takes 65 characters.
         return fix::package({fix::manifest(
             R"({"id":"a","name":"A","window":{"width":1,"height":2,"min_width":3}})")});
       },
       "invalid theme: missing field `min_height` at line 1 column 66"},
      {"a key twice",
       [] { return fix::package({fix::manifest(R"({"id":"a","name":"A","id":"b"})")}); },
       "invalid theme: duplicate field `id` at line 1 column 25"},
      {"a key twice inside window",
       [] {
         return fix::package(
             {fix::manifest(R"({"id":"a","name":"A","window":{"width":1,"width":2}})")});
       },
       "invalid theme: duplicate field `width` at line 1 column 48"},
      {"not an object", [] { return fix::package({fix::manifest(R"("x")")}); },
       "invalid theme: invalid type: string \"x\", expected struct Manifest at line 1 column 3"},
      {"window not an object",
       [] { return fix::package({fix::manifest(R"({"id":"a","name":"A","window":5})")}); },
       "invalid theme: invalid type: integer `5`, expected struct WindowSize at line 1 column 32"},
      {"an array of one element", [] { return fix::package({fix::manifest(R"(["a"])")}); },
       "invalid theme: invalid length 1, expected struct Manifest with 9 elements at line 1 column "
       "5"},
      {"null for a text", [] { return fix::package({fix::manifest(R"({"id":"a","name":null})")}); },
       "invalid theme: invalid type: null, expected a string at line 1 column 21"},
      {"negative window size",
       [] {
         // The number ends at column 41, and the column reported is that of the comma after it,
         // since a number is over only at the character that follows.
         return fix::package({fix::manifest(
             R"({"id":"a","name":"A","window":{"width":-1,"height":2,"min_width":3,"min_height":4}})")});
       },
       "invalid theme: invalid value: integer `-1`, expected u32 at line 1 column 42"},
      {"a second JSON value after the manifest",
       [] { return fix::package({fix::manifest(R"({"id":"a","name":"A"} {})")}); },
       "invalid theme: trailing characters at line 1 column 23"},
      {"a manifest cut short",
       [] { return fix::package({fix::manifest(R"({"id":"a","name":"A")")}); },
       "invalid theme: EOF while parsing an object at line 1 column 20"},
      {"an id the rules refuse", [] { return fix::theme("Neon", "Neon"); },
       "invalid theme: id must be 1-32 lowercase letters, digits or dashes"},
      {"a sheet the screening refuses",
       [] { return fix::theme("neon", "Neon", "@import 'x.css';"); },
       "invalid theme: stylesheet may not contain `@import`"},
  };
  // EXPECT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes()), c.message) << c.name;
}

// Types 0, 3 and 255 stand before, between and after the known records, one of them empty, so the
// reader has to step over them by their length alone.
TEST(ParseThemeFile, ReadsRecordsInAnyOrderSkippingUnknownTypes) {
  const auto bytes = fix::package({
      {3, "future data"},
      fix::style_sheet("a{color:red}"),
      {255, ""},
      fix::manifest_of("neon", "Neon", {{"author", "Someone"}, {"swatch", {"#111", "#222"}}}),
      {0, "\x01\x02"},
  });
  const Theme theme = read_ok(bytes);
  EXPECT_EQ(theme.manifest.id, "neon");
  EXPECT_EQ(theme.manifest.author, "Someone");
  EXPECT_EQ(theme.manifest.swatch, (std::vector<std::string>{"#111", "#222"}));
  EXPECT_EQ(theme.css, "a{color:red}");
}

TEST(ParseThemeFile, ALaterRecordReplacesAnEarlierOne) {
  // The first manifest sets a version and the second does not, which would show a reader that
  // merges the two instead of starting afresh.
  const Theme theme = read_ok(fix::package({
      fix::manifest_of("first", "First", {{"version", "1"}}),
      fix::style_sheet("a{}"),
      fix::manifest_of("second", "Second"),
      fix::style_sheet(""),
  }));
  EXPECT_EQ(theme.manifest.id, "second");
  EXPECT_EQ(theme.manifest.version, "") << "nothing of the first manifest survives";
  EXPECT_EQ(theme.css, "") << "an empty sheet replaces an earlier one";
}

// A JSON array fills the members by position, so their order is part of the format: seven texts,
// the swatch list, then the window as ninth element. The window array runs width, height,
// min_width, min_height, and 4294967295 is the largest u32. In the object form the order of keys
// is free.
TEST(ParseThemeFile, ReadsTheManifestForms) {
  const struct {
    const char* name;
    std::string json;
    Manifest expected;
  } cases[] = {
      {"defaults", R"({"id":"a","name":"A"})", manifest_a()},
      {"null window is no window", R"({"id":"a","name":"A","window":null})", manifest_a()},
      {"unknown keys are skipped", R"({"name":"A","colour":{"x":[1]},"id":"a"})", manifest_a()},
      {"window and white space around the value",
       " \r\n\t{\"id\":\"a\",\"name\":\"A\",\"window\":{\"min_height\":4,\"width\":1,\"height\":2,"
       "\"min_width\":3,\"depth\":9}}\n ",
       manifest_a(WindowSize{1, 2, 3, 4})},
      {"positional array, trailing fields defaulted", R"(["a","A","Ä"])",
       manifest_a(std::nullopt, "Ä")},
      {"positional window", R"(["a","A","","","","","",[],[1,2,3,4294967295]])",
       manifest_a(WindowSize{1, 2, 3, 4294967295u})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_ok(fix::package({fix::manifest(c.json)})).manifest, c.expected) << c.name;
  }
}

// Unlike the manifest, whose absence is refused as damage, the sheet record is optional.
TEST(ParseThemeFile, AThemeWithoutStyleSheetHasTheEmptySheet) {
  const Theme theme = read_ok(fix::package({fix::manifest_of("plain", "Plain")}));
  EXPECT_EQ(theme.css, "");
}

// The other tests use the cheap header; here the reader derives its key at cost 14 and at 20, the
// upper bound, taking the cost from the package itself.
TEST(ParseThemeFile, ReadsAPackageMadeAtTheBuiltInCost) {
  auto header = fix::cheap_header();
  header.cost = 14;
  EXPECT_EQ(read_ok(fix::package({fix::manifest_of("slow", "Slow")}, header)).manifest.id, "slow");
  header.cost = 20;
  EXPECT_EQ(read_ok(fix::package({fix::manifest_of("max", "Max")}, header)).manifest.id, "max");
}

}  // namespace
}  // namespace vyk::themes
