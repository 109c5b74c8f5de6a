// The judge of answers that bring a file's bytes, on its own: the heads servers were seen to send
// in place of the range asked, and a property over random heads and requests that an accepted
// answer is always exactly the bytes asked, placed where they belong.

#include "engine/transfer/range_answer.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/core/text.h"
#include "engine/transfer/transfer_texts.h"

namespace vyk {
namespace {

using Kind = EngineError::Kind;

std::string past_size(std::string_view value) {
  // The texts are formats not fixed at the call, so fmt::runtime moves the check of their
  // placeholders from the build to the run of the test.
  return fmt::format(fmt::runtime(transfer_texts::kRangePastSize), value);
}

// A head's header lines, "Name: value" each on a line of its own.
std::vector<HeaderPair> head_lines(std::string_view text) {
  std::vector<HeaderPair> headers;
  while (!text.empty()) {
    // With no newline left, find gives npos and substr takes all that remains, so the last line
    // needs no newline of its own.
    const std::string_view line = text.substr(0, text.find('\n'));
    // The one added is for the newline. The last line has none, and min keeps remove_prefix within
    // the text: for "A: 1" it removes 4 characters, not 5.
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    // Each line must hold a colon. Without one, npos + 1 wraps to 0 and the whole line would be
    // taken as both name and value.
    const auto colon = line.find(':');
    headers.emplace_back(std::string(line.substr(0, colon)),
                         std::string(trim_ascii_whitespace(line.substr(colon + 1))));
  }
  return headers;
}

TEST(JudgeAnswer, HeadsThatAreNotTheRangeAsked) {
  const std::string wrong = "server returned a different byte range than requested";
  const std::string parts(transfer_texts::kSeveralParts);
  const std::string compressed(transfer_texts::kCompressedParts);
  const auto unreadable = [](std::string_view value) {
    return fmt::format(fmt::runtime(transfer_texts::kRangeUnreadable), value);
  };
  const auto other_length = [](std::uint64_t sent, std::uint64_t asked) {
    return fmt::format(fmt::runtime(transfer_texts::kPartOfOtherLength), sent, asked);
  };
  const auto two_lengths = [](std::string_view values) {
    return fmt::format(fmt::runtime(transfer_texts::kTwoLengths), values);
  };
  // The probe's "bytes=0-" of a file not known yet; a later range of a file of 5000 bytes; the
  // rest of that file from byte 1000; the whole of it.
  const AskedBytes probe{};
  // The end here is one past the last byte, while a Content-Range names the last byte itself: 1000
  // to 2000 is answered by "bytes 1000-1999/5000", a length of 1000.
  const AskedBytes later{.first = 1000, .end = 2000, .size = 5000};
  // With no end given, the size closes the range: 5000 - 1000 makes 4000 the one length an answer
  // without a Content-Range may have.
  const AskedBytes rest{.first = 1000, .end = std::nullopt, .size = 5000};
  const AskedBytes known{.first = 0, .end = std::nullopt, .size = 5000};
  struct Case {
    const char* name;
    AskedBytes asked;
    std::uint16_t status;
    const char* head;
    bool encoded;
    std::optional<Kind> kind;  // none: accepted
    std::string text;          // the failure's, or for an accepted one its place: "first-end/total"
  } cases[] = {
      {"several parts", later, 206, "Content-Type: multipart/byteranges; boundary=B", false,
       Kind::RangeMismatch, parts},
      {"several parts, with a Content-Range too", later, 206,
       "Content-Type: Multipart/ByteRanges; boundary=B\nContent-Range: bytes 1000-1999/5000", false,
       Kind::RangeMismatch, parts},
      {"a file whose own type is multipart", later, 206,
       "Content-Type: multipart/related\nContent-Range: bytes 1000-1999/5000", false, std::nullopt,
       "1000-2000/5000"},
      {"no Content-Range, the whole file's length", later, 206, "Content-Length: 5000", false,
       Kind::RangeMismatch, other_length(5000, 1000)},
      {"no Content-Range nor length", later, 206, "", false, Kind::RangeMismatch,
       std::string(transfer_texts::kPartUnsaid)},
      {"no Content-Range, the range's length", later, 206, "Content-Length: 1000", false,
       std::nullopt, "1000-2000/?"},
      {"no Content-Range, the rest of a known file", rest, 206, "Content-Length: 4000", false,
       std::nullopt, "1000-5000/?"},
      {"no Content-Range for the probe", probe, 206, "Content-Length: 5000", false, std::nullopt,
       "0-5000/?"},
      {"a range past its own total", probe, 206,
       "Content-Range: bytes 0-99/50\nContent-Length: 100", false, Kind::RangeMismatch,
       past_size("bytes 0-99/50")},
      {"a range of an empty file", probe, 206, "Content-Range: bytes 0-99/0", false,
       Kind::RangeMismatch, past_size("bytes 0-99/0")},
      {"a range whose last byte is its total", probe, 206, "Content-Range: bytes 0-50/50", false,
       Kind::RangeMismatch, past_size("bytes 0-50/50")},
      {"a range of the whole file", probe, 206, "Content-Range: bytes 0-49/50", false, std::nullopt,
       "0-50/50"},
      {"a total not known", probe, 206, "Content-Range: bytes 0-49/*", false, std::nullopt,
       "0-50/?"},
      {"the unsatisfied form", probe, 206, "Content-Range: bytes */50", false, Kind::RangeMismatch,
       unreadable("bytes */50")},
      {"a range that ends before it starts", later, 206, "Content-Range: bytes 1000-999/5000",
       false, Kind::RangeMismatch, unreadable("bytes 1000-999/5000")},
      {"a range 1000 bytes later", later, 206, "Content-Range: bytes 2000-2999/5000", false,
       Kind::RangeMismatch, wrong},
      {"a length that is not its range's", later, 206,
       "Content-Range: bytes 1000-1999/5000\nContent-Length: 1100", false, Kind::RangeMismatch,
       wrong},
      {"another total: another file", later, 206, "Content-Range: bytes 1000-1999/5001", false,
       Kind::RangeUnsupported, ""},
      {"two different lengths", probe, 200, "Content-Length: 1000\nContent-Length: 2000", false,
       Kind::Other, two_lengths("1000, 2000")},
      {"two different lengths in one line", probe, 200, "Content-Length: 7, 8", false, Kind::Other,
       two_lengths("7, 8")},
      {"one length twice", probe, 200, "Content-Length: 7\ncontent-length: 7", false, std::nullopt,
       "0-7/7"},
      {"lengths beside chunks, which frame the body", later, 206,
       "Content-Range: bytes 1000-1999/5000\nTransfer-Encoding: chunked\nContent-Length: 7\n"
       "Content-Length: 8",
       false, std::nullopt, "1000-2000/5000"},
      // Compressed on its way: only the whole file may come so, and then its Content-Range must
      // claim all of it, framed as it says.
      {"a compressed range", later, 206, "Content-Range: bytes 1000-1999/5000", true, Kind::Other,
       compressed},
      {"a compressed part of the file", probe, 206, "Content-Range: bytes 0-999/5000", true,
       Kind::Other, compressed},
      {"a compressed file whose length is not its range's", probe, 206,
       "Content-Range: bytes 0-4999/5000\nContent-Length: 1234", true, Kind::RangeMismatch, wrong},
      {"a compressed file, chunked", probe, 206, "Content-Range: bytes 0-4999/5000", true,
       std::nullopt, "0-?/? decoded to 5000"},
      {"a compressed file framed as its range", probe, 206,
       "Content-Range: bytes 0-4999/5000\nContent-Length: 5000", true, std::nullopt, "0-?/?"},
      {"a 200 of another size: another file", known, 200, "Content-Length: 4999", false,
       Kind::RangeUnsupported, ""},
      {"a 200 of the file", known, 200, "Content-Length: 5000", false, std::nullopt, "0-5000/5000"},
  };
  // Writes a place in the form the table uses, "?" for an end or total that is not known. The
  // decoded length is added only when set, so a case without it in its text also checks that none
  // was given.
  const auto shown = [](const AnswerPlace& p) {
    const auto number = [](const std::optional<std::uint64_t>& n) {
      return n ? std::to_string(*n) : std::string("?");
    };
    std::string text = fmt::format("{}-{}/{}", p.first, number(p.end), number(p.total));
    if (p.decoded_total) text += fmt::format(" decoded to {}", *p.decoded_total);
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto headers = head_lines(c.head);
    const auto judged = judge_answer(
        c.asked, AnswerHead{.status = c.status, .headers = headers, .encoded = c.encoded});
    if (!c.kind) {
      // The streamed part runs only when the assertion fails, so error() is not called on an
      // accepted answer. The refusals below rely on the same for *judged.
      ASSERT_TRUE(judged.ok()) << judged.error().to_string();
      EXPECT_EQ(shown(*judged), c.text);
      continue;
    }
    ASSERT_FALSE(judged.ok()) << shown(*judged);
    EXPECT_EQ(judged.error().kind(), *c.kind);
    // An empty text checks the kind alone, as the two "another file" cases do.
    if (!c.text.empty()) {
      EXPECT_EQ(judged.error().to_string(), c.text);
    }
  }
}

TEST(JudgeAnswer, ADecodedFileMustComeToTheLengthItsRangeClaimed) {
  // What a compressed whole file is given when its range claims 5000 bytes but no length frames
  // it: the end stays open, and the claim can be checked only once decoding is over.
  const AnswerPlace claimed{
      .first = 0, .end = std::nullopt, .total = std::nullopt, .decoded_total = 5000};
  EXPECT_TRUE(judge_decoded_end(claimed, 5000).ok());
  // Cut short, one byte too long, and nothing at all: a difference either way is a failure.
  for (const std::uint64_t decoded : {4000u, 5001u, 0u}) {
    const auto judged = judge_decoded_end(claimed, decoded);
    ASSERT_FALSE(judged.ok());
    EXPECT_EQ(judged.error().to_string(),
              fmt::format(fmt::runtime(transfer_texts::kDecodedLength), decoded, 5000));
    // The failure must count as transient, apart from the text it carries.
    EXPECT_TRUE(judged.error().is_transient());
  }
  // With no decoded length claimed there is nothing to compare with, so whatever count comes out
  // is accepted.
  EXPECT_TRUE(judge_decoded_end(AnswerPlace{}, 12345).ok());
}

// Random requests and heads, drawn from the values where answers go wrong (zero, one, the ends of
// a range, the largest numbers, junk, several headers), each checked against what an accepted
// answer must be, read here independently of the judge.
class HeadMaker {
 public:
  // One seed gives one sequence of requests and heads, so a failing round comes back on the next
  // run. Adding or moving a draw changes all the rounds after it.
  explicit HeadMaker(std::uint64_t seed) : random_(seed) {}

  AskedBytes asked() {
    AskedBytes a;
    // Zero is listed twice to make requests from the start of the file more frequent, since a
    // whole file can be asked only from there.
    a.first = pick({0, 0, 1, 1000, number()});
    // Saturating keeps the end from wrapping below first when first is near the largest number. A
    // drawn 0 gives an empty range, end equal to first.
    if (chance(2)) a.end = saturating_add(a.first, pick({1, 1000, number()}));
    // The first choice puts the size at or just past the end, as an honest request would have it;
    // the second may contradict the range altogether.
    if (chance(2))
      a.size = pick({saturating_add(a.end.value_or(a.first), pick({0, 1, 5000})), number()});
    return a;
  }

  // A head that is often close to an honest answer to `a`, and often not.
  std::vector<HeaderPair> headers(const AskedBytes& a) {
    std::vector<HeaderPair> h;
    const std::uint64_t first = chance(4) ? number() : a.first;
    // The last byte is inclusive, hence the one taken off: asked 1000 to 2000 gives 1999. Without
    // an end the size stands in for it, and without either, 5000 bytes from first. Saturating
    // keeps an end of 0 at 0.
    const std::uint64_t last =
        chance(4) ? number()
                  : saturating_sub(a.end.value_or(a.size.value_or(saturating_add(first, 5000))), 1);
    // Where no size is known, last + 1 is the smallest total that still holds the last byte.
    const std::uint64_t total = chance(4) ? number() : a.size.value_or(saturating_add(last, 1));
    // Values 7 to 9 fall to the default, so three heads in ten carry the plain full form and the
    // others are spread over its variants.
    switch (random_() % 10) {
      case 0:
        break;  // none
      case 1:
        h.emplace_back("Content-Range", fmt::format("bytes {}-{}/*", first, last));
        break;
      case 2:
        h.emplace_back("Content-Range", fmt::format("bytes */{}", total));
        break;
      case 3:
        h.emplace_back("Content-Range", junk());
        break;
      case 4:
        // Lower case name and loose white space: range_of reads this form too, so the property
        // holds for it if the judge accepts it.
        h.emplace_back("content-range", fmt::format(" bytes  {} - {} / {} ", first, last, total));
        break;
      case 5:
        h.emplace_back("Content-Range", fmt::format("bytes {}-{}", first, last));
        break;
      case 6:
        // A sign is not part of the form. range_of finds no range here, so a judge that accepted
        // it would fail the test.
        h.emplace_back("Content-Range", fmt::format("bytes +{}-{}/{}", first, last, total));
        break;
      default:
        h.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", first, last, total));
    }
    // Both ends count: 1000 to 1999 is 1000 bytes. When last lies before first, min turns the
    // difference into 0 and the length into 1 instead of a wrapped number.
    const std::uint64_t length = chance(3) ? number() : last - std::min(first, last) + 1;
    const int lengths = static_cast<int>(random_() % 4);
    for (int i = 0; i < lengths; ++i) {
      // With up to three of these headers, a head may repeat one length, which is still one
      // length, or contradict itself, within a line or between lines.
      h.emplace_back("Content-Length",
                     chance(6)   ? junk()
                     : chance(4) ? fmt::format("{}, {}", length, chance(2) ? length : number())
                                 : std::to_string(chance(5) ? number() : length));
    }
    if (chance(8)) h.emplace_back("Content-Type", "multipart/byteranges; boundary=x");
    if (chance(8)) h.emplace_back("Content-Type", "application/octet-stream");
    return h;
  }

  std::uint16_t status() { return chance(4) ? 200 : 206; }
  bool encoded() { return chance(10); }

 private:
  // True for one draw in one_in, which must not be 0. Plain remainders are used because the
  // standard fixes the engine's sequence but not what its distributions make of it.
  bool chance(unsigned one_in) { return random_() % one_in == 0; }
  // The caller has drawn all the values before one is chosen, so a number() in the list uses up
  // draws even when it is passed over. The list must not be empty.
  std::uint64_t pick(std::initializer_list<std::uint64_t> values) {
    return *(values.begin() + random_() % values.size());
  }
  // Two draws in five take the default, any 64-bit value; the others stay at 0 to 2, at the three
  // largest numbers, or below 10000.
  std::uint64_t number() {
    switch (random_() % 5) {
      case 0:
        return random_() % 3;
      case 1:
        return UINT64_MAX - random_() % 3;
      case 2:
        return random_() % 10'000;
      default:
        return random_();
    }
  }
  // Zero to six pieces, so the text may be empty. The long number is one more than 64 bits can
  // hold.
  std::string junk() {
    static const std::string kPieces[] = {
        "bytes", "-", "/", "*", " ", "1", "99", "+", "x", ",", "18446744073709551616", "\t", "0"};
    std::string text;
    const auto n = random_() % 7;
    for (std::uint64_t i = 0; i < n; ++i) text += kPieces[random_() % std::size(kPieces)];
    return text;
  }

  std::mt19937_64 random_;
};

// A Content-Range as the property reads it: "bytes first-last/total" with any white space around
// the numbers, the total a number or "*" (or left out: not known).
struct Range {
  // Both are inclusive, as in the header; a place's end is one past last.
  std::uint64_t first, last;
  std::optional<std::uint64_t> total;
};
// Gives nothing both when the header is missing and when it can't be read, so the property asks
// has_header first. The first Content-Range decides; HeadMaker writes one at most.
std::optional<Range> range_of(const std::vector<HeaderPair>& headers) {
  // The whole value must match, and \d+ allows no sign. Static, because building a regex is slow
  // and this is called for thousands of heads.
  static const std::regex kForm(R"(\s*bytes\s*(\d+)\s*-\s*(\d+)\s*(?:/\s*(\d+|\*)\s*)?)");
  for (const auto& [name, value] : headers) {
    if (!ascii_iequals(name, "Content-Range")) continue;
    std::smatch m;
    if (!std::regex_match(value, m, kForm)) return std::nullopt;
    const auto number = [](const std::string& text) { return parse_u64_decimal(text); };
    Range r{
        .first = number(m[1]).value_or(0), .last = number(m[2]).value_or(0), .total = std::nullopt};
    // Digits that fit the form may still be too large a number. The zeros filled in above for such
    // a case never leave the function.
    if (!number(m[1]) || !number(m[2])) return std::nullopt;
    if (m[3].matched && m[3] != "*") {
      r.total = number(m[3]);
      // A total that can't be read refuses the whole range; leaving it empty would pass it off as
      // "not known".
      if (!r.total) return std::nullopt;
    }
    return r;
  }
  return std::nullopt;
}

bool has_header(const std::vector<HeaderPair>& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (ascii_iequals(n, name)) return true;
  return false;
}

TEST(JudgeAnswer, AnAcceptedAnswerIsExactlyTheBytesAsked) {
  HeadMaker make(20261217);
  // Refused answers are skipped, so a judge that refused everything would pass the loop. These
  // counts, checked at the end, rule that out.
  int accepted_ranges = 0, accepted_unsaid = 0, accepted_whole = 0;
  for (int i = 0; i < 300'000; ++i) {
    const AskedBytes asked = make.asked();
    const std::vector<HeaderPair> headers = make.headers(asked);
    const AnswerHead head{.status = make.status(), .headers = headers, .encoded = make.encoded()};
    const auto judged = judge_answer(asked, head);
    if (!judged.ok()) continue;
    const AnswerPlace& place = *judged;
    const auto trace = [&] {
      std::string text = fmt::format("asked {}-{} of {}, status {}{}:", asked.first,
                                     asked.end ? std::to_string(*asked.end) : "",
                                     asked.size ? std::to_string(*asked.size) : "?", head.status,
                                     head.encoded ? ", compressed" : "");
      for (const auto& [n, v] : headers) text += fmt::format(" [{}: {}]", n, v);
      return text;
    };
    SCOPED_TRACE(trace());

    // One length, never several parts, and compressed only when the whole file was asked.
    std::optional<std::uint64_t> length;
    for (const auto& [name, value] : headers) {
      if (!ascii_iequals(name, "Content-Length")) continue;
      // A length may come as several headers or as a list in one: "7, 7" is the single length 7,
      // while an accepted head with "7, 8" fails here.
      for (const auto item : header_list_items(value)) {
        const auto one = parse_u64_decimal(item);
        ASSERT_TRUE(one.has_value());
        if (length) {
          ASSERT_EQ(*length, *one);
        }
        length = one;
      }
    }
    if (head.encoded) {
      ASSERT_TRUE(asked.whole_file());
    }

    if (head.status != 206) {
      // The whole file, of the recorded size when one is known.
      ++accepted_whole;
      ASSERT_EQ(place.first, 0u);
      // The length of a compressed body counts compressed bytes, so it tells nothing about where
      // the file ends.
      if (!head.encoded && length) {
        ASSERT_EQ(place.end, length);
        if (asked.size) {
          ASSERT_EQ(*length, *asked.size);
        }
      }
      continue;
    }
    ASSERT_EQ(place.first, asked.first);
    for (const auto& [name, value] : headers) {
      if (ascii_iequals(name, "Content-Type")) {
        ASSERT_FALSE(value.starts_with("multipart/byteranges"));
      }
    }
    if (has_header(headers, "Content-Range")) {
      ++accepted_ranges;
      const auto range = range_of(headers);
      ASSERT_TRUE(range.has_value());
      ASSERT_LE(range->first, range->last);
      if (range->total) {
        // Strictly below, as last is a byte's index: a total of 50 allows 49 at most.
        ASSERT_LT(range->last, *range->total);
      }
      ASSERT_EQ(range->first, asked.first);
      if (length) {
        ASSERT_EQ(*length, range->last - range->first + 1);
      }
      if (head.encoded) {
        ASSERT_EQ(range->first, 0u);
        // An empty total equals no number, so a compressed answer with "*" fails too. Only first 0
        // and last + 1 equal to the total make the whole file, as in 0-4999/5000.
        ASSERT_EQ(range->total, range->last + 1);
        // The place of a compressed file has no known end, so the comparisons below do not apply
        // to it.
        continue;
      }
      ASSERT_EQ(place.end, range->last + 1);
      ASSERT_EQ(place.total, range->total);
      if (asked.size && range->total) {
        ASSERT_EQ(*range->total, *asked.size);
      }
      continue;
    }
    // Reached only by a 206 with no Content-Range at all; one that could not be read has already
    // failed above.
    ++accepted_unsaid;
    // Nothing says where the bytes go but the request: they must be as long as what it asked.
    std::optional<std::uint64_t> asked_length;
    if (asked.end) {
      asked_length = *asked.end - asked.first;
    } else if (asked.size) {
      // A request that starts past the recorded size asks for nothing: the difference stays 0
      // instead of wrapping.
      asked_length = saturating_sub(*asked.size, asked.first);
    }
    if (asked_length && !head.encoded) {
      // Both sides are optional, so a head that gives no length fails here as well as one that
      // gives another.
      ASSERT_EQ(length, asked_length);
      ASSERT_EQ(place.end, asked.first + *asked_length);
    }
  }
  // The heads reached every kind of acceptance, not only refusals.
  EXPECT_GT(accepted_ranges, 1000);
  EXPECT_GT(accepted_unsaid, 1000);
  EXPECT_GT(accepted_whole, 1000);
}

TEST(JudgeAnswer, AContentRangeReadIsARangeOfTheFile) {
  std::mt19937_64 random(47);
  static const std::string kNumbers[] = {
      "0", "1", "9", "50", "99", "+5", "18446744073709551615", "18446744073709551616", "*", ""};
  static const std::string kPieces[] = {"bytes", " ", "-", "/", "x", "\t", ","};
  const auto any = [&](const auto& pool) { return pool[random() % std::size(pool)]; };
  int read = 0;
  for (int i = 0; i < 200'000; ++i) {
    // The form's parts in order, each now and then replaced or followed by junk.
    std::string value;
    // Each of the six parts stays untouched with a chance of 7/8 × 7/8, so about one value in five
    // keeps the form's order whole, and the others are broken in one place or more.
    for (const std::string& part : {std::string("bytes "), any(kNumbers), std::string("-"),
                                    any(kNumbers), std::string("/"), any(kNumbers)}) {
      value += random() % 8 == 0 ? any(kPieces) : part;
      if (random() % 8 == 0) value += any(kPieces);
    }
    const auto range = read_content_range(value);
    if (!range) continue;
    ++read;
    SCOPED_TRACE(value);
    ASSERT_LE(range->first, range->last);
    if (range->total) {
      ASSERT_LT(range->last, *range->total);
    }
  }
  // Values that can't be read are skipped, so without this a reader that refused everything would
  // pass.
  EXPECT_GT(read, 1000);
}

}  // namespace
}  // namespace vyk
