// downloads.json of a long history is read with its downloads apart, in parallel: whatever the
// text, the outcome is the one of the strict reader of the whole text, the same records or the
// same message.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/json_read.h"
#include "engine/records/persisted.h"

namespace {

// Long enough to be read apart.
vyk::Persisted long_history() {
  vyk::Persisted p;
  // Edits below address downloads by occurrence number, up to 2,500 for the last one, so this
  // count and those numbers must change together.
  for (std::uint64_t id = 1; id <= 2'500; ++id) {
    vyk::DownloadRecord r;
    r.id = id;
    r.url = "https://example.org/f/" + std::to_string(id) + ".bin";
    // Quotes, brackets and braces inside a string would mislead a search for the end of a download
    // that counted brackets without following strings.
    r.file_name = std::to_string(id) + " \"quoted\" [x] {y}.bin";
    r.save_dir = "/d";
    r.category = "General";
    r.status = vyk::DownloadStatus::Completed;
    r.size = r.downloaded = id * 1000;
    r.created_at = vyk::Timestamp(std::chrono::seconds(1'700'000'000 + id));
    // The value starts with a brace, a bracket, a backslash and a quote. JSON escapes the last
    // two, so a scan has to pair escapes correctly to find where the string ends.
    r.headers = {{"X-Id", "{[\\\"" + std::to_string(id)}};
    // One download in seven holds a nested object, so a closing brace alone does not mark the end
    // of a download.
    if (id % 7 == 0) r.segments = {{0, 100, 50, 40, false}};
    p.downloads.push_back(std::move(r));
  }
  // One past the last id; the positional case looks for this number literally.
  p.next_id = 2'501;
  vyk::Queue q;
  q.id = 1;
  q.name = "Main";
  q.items = {3, 4};
  p.queues.push_back(q);
  return p;
}

// `text` with the `n`th (from 1) occurrence of `what` replaced by `with`.
std::string replace_nth(std::string text, const std::string& what, const std::string& with, int n) {
  std::size_t at = std::string::npos;
  // npos stands for no hit yet and starts the search at 0; later searches start one character
  // after the previous hit.
  for (int i = 0; i < n; ++i) at = text.find(what, at == std::string::npos ? 0 : at + 1);
  EXPECT_NE(at, std::string::npos) << what;
  // Replacing at npos would throw std::out_of_range, so after a miss the text goes back unchanged.
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

TEST(ReadPersisted, ALongFileReadsAsTheStrictReaderOfTheWholeTextReadsIt) {
  const std::string written = vyk::serialize_persisted(long_history());
  using Edit = std::function<std::string(std::string)>;
  const std::vector<std::pair<std::string, Edit>> cases = {
      {"as written", [](std::string t) { return t; }},
      {"a bad status far in",
       [](std::string t) {
         return replace_nth(std::move(t), R"("completed")", R"("Completed")", 2'000);
       }},
      {"a missing required key in the last download",
       [](std::string t) { return replace_nth(std::move(t), R"("resumable")", R"("x")", 2'500); }},
      {"a bad download, then a syntax fault further on",
       [](std::string t) {
         // With two faults in one text, the message must name the one the strict reader names,
         // whichever part is finished first.
         t = replace_nth(std::move(t), R"("completed")", R"("nope")", 10);
         return replace_nth(std::move(t), R"("downloaded": )", R"("downloaded": ])", 2'400);
       }},
      {"a syntax fault inside a download",
       [](std::string t) { return replace_nth(std::move(t), R"("size": )", R"("size" )", 1'234); }},
      {"a missing comma between downloads",
       [](std::string t) { return replace_nth(std::move(t), "},\n    {", "}\n    {", 77); }},
      {"characters after the object", [](std::string t) { return t + " x"; }},
      {"a NUL byte in white space",
       [](std::string t) {
         // The length 7 is given because a string built from the bare literal would stop at the
         // leading NUL.
         return replace_nth(std::move(t), "\n      \"url\"", std::string("\0 \"url\"", 7), 5);
       }},
      {"the list given twice",
       [](std::string t) {
         return replace_nth(std::move(t), R"("queues": [)", R"("downloads": [], "queues": [)", 1);
       }},
      {"the list's key written with an escape",
       [](std::string t) {
         return replace_nth(std::move(t), R"("downloads")", R"("\u0064ownloads")", 1);
       }},
      {"unknown keys and white space of every kind",
       [](std::string t) {
         t = replace_nth(std::move(t), "},\n    {", "} \t\r\n ,\n{\"unknown\": [{\"id\": [1]}], ",
                         3);
         // A "downloads" key nested in another value must not be taken for the list itself.
         return replace_nth(std::move(t), R"("next_id")",
                            R"("other": {"downloads": []}, "next_id")", 1);
       }},
      {"a bad queue after the list",
       [](std::string t) { return replace_nth(std::move(t), R"("Main")", "7", 1); }},
      {"the list not an array",
       [](std::string) {
         return std::string(R"({"next_id": 1, "downloads": {"a": 1}, "queues": []})");
       }},
      {"the positional form",
       [](std::string t) {
         t = replace_nth(std::move(t), "{\n  \"next_id\": 2501,\n  \"downloads\": ", "[2501, ", 1);
         t = replace_nth(std::move(t), ",\n  \"queues\": ", ", ", 1);
         t.back() = ']';
         return t;
       }},
      {"an unknown key nesting as deeply as the whole text may not",
       [](std::string t) {
         // The whole text, the list and the download already nest three deep, so 126 more make
         // 129, while the 125 of the next case make 128. A download read apart has to count the
         // levels around it to refuse one and accept the other.
         return replace_nth(
             std::move(t), R"("url")",
             "\"deep\": " + std::string(126, '[') + std::string(126, ']') + R"(, "url")", 2'222);
       }},
      {"an unknown key nesting as deeply as the whole text may",
       [](std::string t) {
         return replace_nth(
             std::move(t), R"("url")",
             "\"deep\": " + std::string(125, '[') + std::string(125, ']') + R"(, "url")", 2'222);
       }},
      {"a string that does not end",
       [](std::string t) { return t.substr(0, t.size() / 2) + "\""; }},
  };
  for (const auto& [what, edit] : cases) {
    const std::string text = edit(written);
    const auto whole = vyk::json::read_text<vyk::Persisted>(text);
    const auto read = vyk::read_persisted(text);
    // Stops the test on a disagreement, because the lines below take the value or the error from
    // both results.
    ASSERT_EQ(read.ok(), whole.ok()) << what;
    if (whole.ok()) {
      EXPECT_TRUE(read.value() == whole.value()) << what;
    } else {
      EXPECT_EQ(read.error().to_string(), whole.error().to_string()) << what;
    }
  }
  // The loop only compares two readers; this also catches a loss that both would share.
  EXPECT_TRUE(vyk::read_persisted(written).value() == long_history());
}

}  // namespace
