// The reader of request lines, straight from the parser's events into the request records.
//
// A line may hold 8 MiB, and as a Value tree a long array costs dozens of times its text (about
// 250 MB for one line of small elements). Read as events, a value that no field takes is skipped
// as it streams past and only what a record keeps is held, so a line costs about its own size.
//
// The messages are those of a reader that first reads the whole object and then the record of
// its kind: syntax errors come first, wherever they stand; then the "type" (a second one, a
// missing one, one that is not a string or names no kind); then the kind's fields in the order
// of the text (a field given twice, a value of the wrong type), and last a missing required
// field. Faults inside the object are reported at its end. Since the kind may be named after the
// fields, every field that some kind reads is taken as it comes, with its first fault, and the
// kind picks its own ones at the end.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "engine/core/json_events.h"
#include "engine/core/json_value.h"
#include "host/ipc/protocol.h"

namespace vyk::ipc {
namespace {

constexpr std::array<std::string_view, 7> kKinds = {"ping",  "show",     "settings",     "add",
                                                    "batch", "add_here", "install_theme"};

// The keys that some kind of request reads.
enum Field : std::uint8_t {
  kUrl,
  kFileName,
  kReferrer,
  kHeaders,
  kSaveDir,
  kDescription,
  kItems,
  kCategory,
  kDir,
  kPath,
  kFieldCount,
};
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "url",         "file_name", "referrer", "headers", "save_dir",
    "description", "items",     "category", "dir",     "path"};

// BrowserItem's fields, in the order of its positional form.
constexpr std::array<Field, 6> kItemFields = {kUrl,     kFileName, kReferrer,
                                              kHeaders, kSaveDir,  kDescription};
constexpr std::array<Field, 4> kBatchFields = {kItems, kReferrer, kSaveDir, kCategory};
constexpr std::array<Field, 1> kAddHereFields = {kDir};
constexpr std::array<Field, 1> kInstallThemeFields = {kPath};

std::optional<Field> field_named(std::string_view key, std::span<const Field> among) {
  for (Field f : among) {
    if (kFieldNames[f] == key) return f;
  }
  return std::nullopt;
}

constexpr std::array<Field, kFieldCount> kAllFields = {
    kUrl, kFileName, kReferrer, kHeaders, kSaveDir, kDescription, kItems, kCategory, kDir, kPath};

// What a value must be, and where it goes.
enum class Form : std::uint8_t {
  Skip,          // anything, thrown away
  Text,          // a string
  OptionalText,  // a string or null
  Headers,       // an array of header pairs
  Pair,          // a header pair: an array of two strings
  Items,         // an array of BrowserItem
  Item,          // a BrowserItem: an object, or an array of its fields in order
  Request,       // the line's value
  Tag,           // the value of "type"
};

using Header = std::pair<std::string, std::string>;

struct Slot {
  Form form = Form::Skip;
  std::string* text = nullptr;
  std::optional<std::string>* optional_text = nullptr;
  std::vector<Header>* headers = nullptr;
  Header* pair = nullptr;
  std::vector<BrowserItem>* items = nullptr;
  BrowserItem* item = nullptr;
};

Slot item_slot(BrowserItem& item, Field f) {
  switch (f) {
    case kUrl:
      return {.form = Form::Text, .text = &item.url};
    case kFileName:
      return {.form = Form::OptionalText, .optional_text = &item.file_name};
    case kReferrer:
      return {.form = Form::OptionalText, .optional_text = &item.referrer};
    case kHeaders:
      return {.form = Form::Headers, .headers = &item.headers};
    case kSaveDir:
      return {.form = Form::OptionalText, .optional_text = &item.save_dir};
    case kDescription:
      return {.form = Form::OptionalText, .optional_text = &item.description};
    default:
      return {};
  }
}

std::string_view expected(Form form) {
  switch (form) {
    case Form::Text:
    case Form::OptionalText:
      return "a string";
    case Form::Headers:
    case Form::Items:
      return "a sequence";
    case Form::Pair:
      return "a tuple of size 2";
    case Form::Item:
      return "struct BrowserItem";
    case Form::Request:
      return "internally tagged enum Request";
    case Form::Tag:
      return "variant identifier";
    case Form::Skip:
      break;
  }
  return "any value";
}

std::string invalid_type(std::string_view found, Form form) {
  return fmt::format("invalid type: {}, expected {}", found, expected(form));
}

std::string with_position(std::string_view message, json::Position at) {
  return fmt::format("{} at line {} column {}", message, at.line, at.column);
}

// One open array or object.
struct Frame {
  enum class Kind : std::uint8_t { Skip, Request, Headers, Pair, Items, ItemObject, ItemArray };
  Kind kind = Kind::Skip;
  Slot slot;                          // what the container fills
  bool array = false;                 // Skip: an array rather than an object
  Form skipped_as = Form::Skip;       // Skip: the form it stands for (Request, Tag: noted at end)
  std::size_t count = 0;              // elements so far
  std::optional<std::string> error;   // the first fault inside, in reading order
  std::optional<std::string> second;  // Pair: the fault of the second element
  std::uint8_t seen = 0;              // ItemObject: a bit for each field read (1 << Field)
  Slot next;                          // objects: where the value of the last key goes
  int log_entry = -1;                 // Request: the entry of the last key, when it has one
};

// The request's fields as they come, for the kind to pick from at the end.
struct RequestFields {
  BrowserItem item;  // "add" and the shared "referrer" and "save_dir" of a batch
  std::vector<BrowserItem> items;
  std::optional<std::string> category;
  std::string dir;
  std::string path;
};

class RequestReader : public json::EventReader {
 public:
  bool null() override { return scalar(next_slot(), json::Value::null()); }
  bool boolean(bool b) override { return scalar(next_slot(), json::Value::boolean(b)); }
  bool number_integer(number_integer_t i) override {
    return scalar(next_slot(), i < 0
                                   ? json::Value::negative_integer(i)
                                   : json::Value::unsigned_integer(static_cast<std::uint64_t>(i)));
  }
  bool number_unsigned(number_unsigned_t u) override {
    return scalar(next_slot(), json::Value::unsigned_integer(u));
  }
  bool number_float(number_float_t f, const string_t&) override {
    return scalar(next_slot(), json::Value::floating(f));
  }
  bool string(string_t& s) override;
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override;

  // The request, once the text was read without a syntax error.
  Result<Request, std::string> finish();

 private:
  // Each field of the object, in the order of the text, until its second appearance.
  struct Appearance {
    Field field;
    bool duplicate;
    std::optional<std::string> error;
  };

  Slot next_slot();
  Slot request_slot(Field f);
  bool scalar(const Slot& s, json::Value v);
  bool open(bool array);
  bool close();
  void value_done(std::optional<std::string> fault);

  std::vector<Frame> frames_;
  RequestFields fields_;
  BrowserItem scratch_;  // items past those kept are read here and dropped

  bool is_object_ = false;
  std::string top_found_;  // a line that is no object: what it is
  json::Position top_end_;
  json::Position object_end_;

  int types_ = 0;
  std::optional<std::string> tag_;  // the kind named, when it is a string
  std::string tag_found_;           // otherwise what it is
  json::Position tag_end_;
  json::Position second_type_;

  std::array<std::uint8_t, kFieldCount> appearances_{};
  std::vector<Appearance> log_;  // at most two entries per field
};

Slot RequestReader::request_slot(Field f) {
  switch (f) {
    case kItems:
      return {.form = Form::Items, .items = &fields_.items};
    case kCategory:
      return {.form = Form::OptionalText, .optional_text = &fields_.category};
    case kDir:
      return {.form = Form::Text, .text = &fields_.dir};
    case kPath:
      return {.form = Form::Text, .text = &fields_.path};
    default:
      return item_slot(fields_.item, f);
  }
}

Slot RequestReader::next_slot() {
  if (frames_.empty()) return {.form = Form::Request};
  Frame& f = frames_.back();
  switch (f.kind) {
    case Frame::Kind::Skip:
      return {};
    case Frame::Kind::Request:
    case Frame::Kind::ItemObject:
      return f.next;
    case Frame::Kind::Headers:
      if (f.error) return {};
      return {.form = Form::Pair, .pair = &f.slot.headers->emplace_back()};
    case Frame::Kind::Pair:
      if (f.count == 0) return {.form = Form::Text, .text = &f.slot.pair->first};
      if (f.count == 1) return {.form = Form::Text, .text = &f.slot.pair->second};
      return {};
    case Frame::Kind::Items:
      if (f.error) return {};
      // Enough are kept to refuse a batch that holds more than its limit; the others are read
      // all the same, for their faults.
      if (f.slot.items->size() <= kMaxBatchLinks) {
        return {.form = Form::Item, .item = &f.slot.items->emplace_back()};
      }
      scratch_ = BrowserItem{};
      return {.form = Form::Item, .item = &scratch_};
    case Frame::Kind::ItemArray:
      if (f.error || f.count >= kItemFields.size()) return {};
      return item_slot(*f.slot.item, kItemFields[f.count]);
  }
  return {};
}

bool RequestReader::key(string_t& k) {
  Frame& f = frames_.back();
  f.next = {};
  f.log_entry = -1;
  if (f.kind == Frame::Kind::Request) {
    if (k == "type") {
      ++types_;
      if (types_ == 1) f.next = {.form = Form::Tag};
      if (types_ == 2) second_type_ = position();
      return true;
    }
    const auto field = field_named(k, kAllFields);
    if (!field) return true;
    auto& seen = appearances_[*field];
    if (seen == 2) return true;  // nothing after its second appearance counts
    ++seen;
    log_.push_back({*field, seen == 2, std::nullopt});
    if (seen == 1) {
      f.next = request_slot(*field);
      f.log_entry = static_cast<int>(log_.size()) - 1;
    }
  } else if (f.kind == Frame::Kind::ItemObject && !f.error) {
    const auto field = field_named(k, kItemFields);
    if (!field) return true;
    const auto bit = static_cast<std::uint8_t>(1u << *field);
    if ((f.seen & bit) != 0) {
      f.error = fmt::format("duplicate field `{}`", k);
      return true;
    }
    f.seen |= bit;
    f.next = item_slot(*f.slot.item, *field);
  }
  return true;
}

bool RequestReader::string(string_t& text) {
  const Slot s = next_slot();
  if (s.form == Form::Text) {
    *s.text = std::move(text);
  } else if (s.form == Form::OptionalText) {
    *s.optional_text = std::move(text);
  } else {
    return scalar(s, json::Value::string(std::move(text)));
  }
  value_done(std::nullopt);
  return true;
}

// A value that is not a container, or a string that no text field takes.
bool RequestReader::scalar(const Slot& s, json::Value v) {
  std::optional<std::string> fault;
  using Kind = json::Value::Kind;
  switch (s.form) {
    case Form::Skip:
      break;
    case Form::OptionalText:
      if (v.is_null()) {
        s.optional_text->reset();
      } else {
        fault = invalid_type(v.describe(), s.form);
      }
      break;
    case Form::Request:
      top_found_ = v.describe();
      top_end_ = position();
      break;
    case Form::Tag:
      if (v.kind() == Kind::String) {
        tag_ = v.as_string();
      } else {
        tag_found_ = v.describe();
      }
      tag_end_ = position();
      break;
    default:
      fault = invalid_type(v.describe(), s.form);
      break;
  }
  value_done(std::move(fault));
  return true;
}

bool RequestReader::open(bool array) {
  if (frames_.size() >= json::kMaxDepth) return fail(std::string(json::kTooDeep));
  const Slot s = next_slot();
  Frame f;
  f.slot = s;
  f.array = array;
  if (s.form == Form::Headers && array) {
    f.kind = Frame::Kind::Headers;
    s.headers->clear();
  } else if (s.form == Form::Items && array) {
    f.kind = Frame::Kind::Items;
    s.items->clear();
  } else if (s.form == Form::Pair && array) {
    f.kind = Frame::Kind::Pair;
  } else if (s.form == Form::Item) {
    f.kind = array ? Frame::Kind::ItemArray : Frame::Kind::ItemObject;
  } else if (s.form == Form::Request && !array) {
    f.kind = Frame::Kind::Request;
    is_object_ = true;
  } else if (s.form == Form::Request || s.form == Form::Tag) {
    f.skipped_as = s.form;  // what it is, and where it ends, is noted at its end
  } else if (s.form != Form::Skip) {
    f.error = invalid_type(array ? "sequence" : "map", s.form);
  }
  frames_.push_back(std::move(f));
  return true;
}

bool RequestReader::close() {
  Frame f = std::move(frames_.back());
  frames_.pop_back();
  std::optional<std::string> fault;
  switch (f.kind) {
    case Frame::Kind::Skip:
      if (f.skipped_as == Form::Request) {
        top_found_ = f.array ? "sequence" : "map";
        top_end_ = position();
      } else if (f.skipped_as == Form::Tag) {
        tag_found_ = f.array ? "sequence" : "map";
        tag_end_ = position();
      }
      fault = std::move(f.error);
      break;
    case Frame::Kind::Request:
      object_end_ = position();
      break;
    case Frame::Kind::Headers:
    case Frame::Kind::Items:
      fault = std::move(f.error);
      break;
    case Frame::Kind::Pair:
      // Its length is looked at before its elements.
      if (f.count != 2) {
        fault = fmt::format("invalid length {}, expected a tuple of size 2", f.count);
      } else {
        fault = f.error ? std::move(f.error) : std::move(f.second);
      }
      break;
    case Frame::Kind::ItemObject:
      fault = std::move(f.error);
      if (!fault && (f.seen & 1u << kUrl) == 0) fault = "missing field `url`";
      break;
    case Frame::Kind::ItemArray:
      if (f.count > kItemFields.size() || f.count == 0) {
        fault = fmt::format("invalid length {}, expected struct BrowserItem with {} elements",
                            f.count, kItemFields.size());
      } else {
        fault = std::move(f.error);
      }
      break;
  }
  value_done(std::move(fault));
  return true;
}

void RequestReader::value_done(std::optional<std::string> fault) {
  if (frames_.empty()) return;
  Frame& f = frames_.back();
  switch (f.kind) {
    case Frame::Kind::Skip:
      break;
    case Frame::Kind::Request:
      if (f.log_entry >= 0) log_[static_cast<std::size_t>(f.log_entry)].error = std::move(fault);
      f.log_entry = -1;
      break;
    case Frame::Kind::Pair:
      if (f.count == 0) f.error = std::move(fault);
      if (f.count == 1) f.second = std::move(fault);
      ++f.count;
      break;
    case Frame::Kind::ItemArray:
      if (f.count < kItemFields.size() && !f.error) f.error = std::move(fault);
      ++f.count;
      break;
    case Frame::Kind::Headers:
    case Frame::Kind::Items:
      ++f.count;
      [[fallthrough]];
    case Frame::Kind::ItemObject:
      if (!f.error) f.error = std::move(fault);
      break;
  }
}

Result<Request, std::string> RequestReader::finish() {
  if (!is_object_) {
    return with_position(invalid_type(top_found_, Form::Request), top_end_);
  }
  if (types_ > 1) return with_position("duplicate field `type`", second_type_);
  if (types_ == 0) return with_position("missing field `type`", object_end_);
  if (!tag_) return with_position(invalid_type(tag_found_, Form::Tag), tag_end_);
  std::size_t kind = 0;
  while (kind < kKinds.size() && kKinds[kind] != *tag_) ++kind;
  if (kind == kKinds.size()) {
    std::string list;
    for (auto k : kKinds) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", k);
    return with_position(fmt::format("unknown variant `{}`, expected one of {}", *tag_, list),
                         tag_end_);
  }

  std::span<const Field> wanted;
  switch (kind) {
    case 0:
      return Request(PingRequest{});
    case 1:
      return Request(ShowRequest{});
    case 2:
      return Request(SettingsRequest{});
    case 3:
      wanted = kItemFields;
      break;
    case 4:
      wanted = kBatchFields;
      break;
    case 5:
      wanted = kAddHereFields;
      break;
    default:
      wanted = kInstallThemeFields;
      break;
  }
  for (const auto& a : log_) {
    if (std::find(wanted.begin(), wanted.end(), a.field) == wanted.end()) continue;
    if (a.duplicate) {
      return with_position(fmt::format("duplicate field `{}`", kFieldNames[a.field]), object_end_);
    }
    if (a.error) return with_position(*a.error, object_end_);
  }
  // The first field of each kind is its one required field.
  if (appearances_[wanted.front()] == 0) {
    return with_position(fmt::format("missing field `{}`", kFieldNames[wanted.front()]),
                         object_end_);
  }
  switch (kind) {
    case 3:
      return Request(AddRequest{std::move(fields_.item)});
    case 4:
      return Request(BatchRequest{std::move(fields_.items), std::move(fields_.item.referrer),
                                  std::move(fields_.item.save_dir), std::move(fields_.category)});
    case 5:
      return Request(AddHereRequest{std::move(fields_.dir)});
    default:
      return Request(InstallThemeRequest{std::move(fields_.path)});
  }
}

}  // namespace

Result<Request, std::string> read_request(std::string_view line) {
  RequestReader reader;
  if (auto r = json::parse_events(line, reader); !r.ok()) return reader_message(r.error());
  return reader.finish();
}

}  // namespace vyk::ipc
