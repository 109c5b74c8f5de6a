#include "engine/records/persisted.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "engine/core/json_read.h"
#include "engine/core/json_split.h"
#include "engine/core/json_value.h"
#include "engine/core/json_write.h"
#include "engine/core/parallel.h"

namespace vyk {

void write_json(json::Writer& w, const Persisted& p) {
  w.begin_object();
  w.field("next_id", p.next_id);
  w.field("downloads", p.downloads);
  w.field("queues", p.queues);
  if (p.journal_seq != 0) w.field("journal_seq", p.journal_seq);
  w.end_object();
}

std::string serialize_persisted(const Persisted& p) {
  return json::to_json(p, json::Layout::Pretty);
}

namespace {

// The key of the digests, made once per process: nobody can pick a record's values to match
// another's digest.
const unsigned char* digest_key() {
  static const auto key = [] {
    std::array<unsigned char, crypto_shorthash_siphashx24_KEYBYTES> k{};
    if (sodium_init() < 0) std::abort();
    randombytes_buf(k.data(), k.size());
    return k;
  }();
  return key.data();
}

// What stands between the downloads in the pretty file: each one is a member of the list that
// is itself a member of the root object.
constexpr std::string_view kFirstDownload = "\n    ";
constexpr std::string_view kNextDownload = ",\n    ";

}  // namespace

bool PersistedText::FileMark::operator==(const FileMark& o) const {
  const auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return device == o.device && inode == o.inode && size == o.size && same(modified, o.modified) &&
         same(changed, o.changed);
}

std::optional<PersistedText::FileMark> PersistedText::mark_of(const FileHandle& file) {
  struct stat st {};
  if (!file.is_open() || ::fstat(file.fd(), &st) != 0) return std::nullopt;
  return FileMark{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

void PersistedText::forget_file() {
  last_file_.close();
  for (Entry& e : entries_) e.kept = false;
}

void PersistedText::begin(std::uint64_t next_id) {
  ++round_;
  cursor_ = 0;
  next_id_ = next_id;
  slots_.clear();
  queues_.clear();
  // Copying from a file that is no longer what this program wrote would write garbage.
  if (last_file_.is_open() && mark_of(last_file_) != last_mark_) forget_file();
}

PersistedText::Digest PersistedText::digest_of(const DownloadRecord& record) {
  json::Writer writer(json::Layout::Digest, std::move(digest_buffer_));
  writer.write(record);
  digest_buffer_ = writer.take();
  Digest digest;
  crypto_shorthash_siphashx24(digest.data(),
                              reinterpret_cast<const unsigned char*>(digest_buffer_.data()),
                              digest_buffer_.size(), digest_key());
  return digest;
}

std::optional<PersistedText::Slot> PersistedText::add(const DownloadRecord& record) {
  const Digest digest = digest_of(record);
  // Downloads come in ascending id order, as the entries stand: walk them along.
  while (cursor_ < entries_.size() && entries_[cursor_].id < record.id) ++cursor_;
  if (cursor_ == entries_.size() || entries_[cursor_].id != record.id) {
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(cursor_),
                    Entry{.id = record.id});
  }
  Entry& e = entries_[cursor_];
  e.round = round_;
  const std::size_t index = cursor_++;
  if (e.kept && e.digest == digest) return std::nullopt;
  slots_.emplace_back(index, nullptr);
  return slots_.size() - 1;
}

void PersistedText::text_from(Slot slot, RecordSource source) {
  slots_.at(slot).second = std::move(source);
}

void PersistedText::add_copy(const DownloadRecord& record) {
  if (const auto slot = add(record)) {
    text_from(*slot, [copy = std::make_shared<const DownloadRecord>(record)](const auto& use) {
      use(*copy);
    });
  }
}

void PersistedText::set_queues(std::vector<Queue> queues) {
  queues_ = std::move(queues);
}

// The new file as it is written: text gathered in a buffer, and the texts of unchanged downloads
// copied from the last file in runs as long as they stand there one after another.
class PersistedText::Output {
 public:
  Output(FileHandle& out, const FileHandle& last) : out_(out), last_(last) {
    buffer_.reserve(kBuffer);
  }

  std::uint64_t at() const { return at_; }

  Result<void> text(std::string_view bytes) {
    VYK_TRY_VOID(flush_copy());
    buffer_ += bytes;
    at_ += bytes.size();
    if (buffer_.size() >= kBuffer) return flush_text();
    return {};
  }

  // `length` bytes of the last file from `offset`, joined to the run before when they follow it
  // there (`gap` bytes after its end, which the new file has in between as well).
  Result<void> copy(std::uint64_t offset, std::uint64_t length) {
    if (copy_length_ == 0) {
      VYK_TRY_VOID(flush_text());
      copy_offset_ = offset;
    }
    copy_length_ += length;
    at_ += length;
    return {};
  }
  bool continues(std::uint64_t offset, std::uint64_t gap) const {
    return copy_length_ != 0 && copy_offset_ + copy_length_ + gap == offset;
  }
  // The gap itself, part of the run.
  void copy_gap(std::uint64_t gap) {
    copy_length_ += gap;
    at_ += gap;
  }

  Result<void> finish() {
    VYK_TRY_VOID(flush_copy());
    return flush_text();
  }

 private:
  static constexpr std::size_t kBuffer = 1 << 20;

  Result<void> flush_text() {
    if (buffer_.empty()) return {};
    VYK_TRY_VOID(out_.write_all(std::span(buffer_.data(), buffer_.size())));
    buffer_.clear();
    return {};
  }

  Result<void> flush_copy() {
    auto offset = static_cast<off_t>(copy_offset_);
    std::uint64_t left = copy_length_;
    copy_length_ = 0;
    bool by_kernel = true;
    std::vector<char> chunk;
    while (left > 0) {
      if (by_kernel) {
        const ssize_t n = ::copy_file_range(last_.fd(), &offset, out_.fd(), nullptr, left, 0);
        if (n > 0) {
          left -= static_cast<std::uint64_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                      errno == EBADF)) {
          by_kernel = false;  // a file system that cannot: through the process
          continue;
        }
        if (n < 0) return EngineError::io_from_errno(errno);
        return EngineError::io_from_errno(EIO);  // the last file ended early
      }
      chunk.resize(std::min<std::uint64_t>(left, kBuffer));
      const ssize_t n = ::pread(last_.fd(), chunk.data(), chunk.size(), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return EngineError::io_from_errno(errno);
      if (n == 0) return EngineError::io_from_errno(EIO);
      VYK_TRY_VOID(out_.write_all(std::span(chunk.data(), static_cast<std::size_t>(n))));
      offset += n;
      left -= static_cast<std::uint64_t>(n);
    }
    return {};
  }

  FileHandle& out_;
  const FileHandle& last_;
  std::string buffer_;
  std::uint64_t at_ = 0;
  std::uint64_t copy_offset_ = 0;
  std::uint64_t copy_length_ = 0;
};

Result<void> PersistedText::write_to(FileHandle& out) {
  for (const auto& [index, source] : slots_) {
    if (!source) return EngineError::other("a download's text has no source");
  }
  Output o(out, last_file_);
  // The same text as write_json above writes, around the downloads' texts.
  {
    json::Writer w(json::Layout::Pretty);
    w.begin_object();
    w.field("next_id", next_id_);
    VYK_TRY_VOID(o.text(w.text()));
    VYK_TRY_VOID(o.text(",\n  \"downloads\": ["));
  }
  std::string pretty;
  auto slot = slots_.begin();
  bool first = true;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (e.round != round_) continue;
    const std::string_view separator = first ? kFirstDownload : kNextDownload;
    first = false;
    if (slot != slots_.end() && slot->first == i) {
      // Written afresh, from the record as it stands now.
      VYK_TRY_VOID(o.text(separator));
      std::string text;
      slot->second([&](const DownloadRecord& r) {
        e.digest = digest_of(r);
        json::Writer w(json::Layout::Pretty, std::move(pretty));
        w.write(r);
        pretty = w.take();
        // The list stands two containers deep: the root object, then the array.
        text = json::indent_rendered(pretty, 2);
      });
      ++slot;
      e.offset = o.at();
      e.length = text.size();
      VYK_TRY_VOID(o.text(text));
      continue;
    }
    // Unchanged: copied from where it stands in the last file, and when it follows the previous
    // download there, with the separator between them.
    if (separator == kNextDownload && o.continues(e.offset, separator.size())) {
      o.copy_gap(separator.size());
    } else {
      VYK_TRY_VOID(o.text(separator));
    }
    const std::uint64_t from = e.offset;
    e.offset = o.at();
    VYK_TRY_VOID(o.copy(from, e.length));
  }
  {
    json::Writer w(json::Layout::Pretty);
    w.begin_object();
    w.field("queues", queues_);
    if (journal_seq_ != 0) w.field("journal_seq", journal_seq_);
    w.end_object();
    std::string tail = w.take();
    // "{\n  \"queues\": ...\n}" is the rest of the root object after the list.
    tail.replace(0, 1, first ? "]," : "\n  ],");
    VYK_TRY_VOID(o.text(tail));
  }
  VYK_TRY_VOID(o.finish());
  size_ = o.at();
  return {};
}

bool PersistedText::unchanged(const std::filesystem::path& target) const {
  // begin() let go of a last file that is no longer as it was left.
  if (!last_file_.is_open() || !slots_.empty()) return false;
  if (next_id_ != written_next_id_ || queues_ != written_queues_ ||
      journal_seq_ != written_journal_seq_) {
    return false;
  }
  // A download that was in the last file and is no more.
  for (const Entry& e : entries_) {
    if (e.round != round_) return false;
  }
  const PathEntry at = look_at(target);
  return at.kind == PathEntry::Kind::Regular &&
         at.identity == FileIdentity{last_mark_.device, last_mark_.inode};
}

void PersistedText::kept() {
  slots_.clear();
}

void PersistedText::written(FileHandle file) {
  std::erase_if(entries_, [&](const Entry& e) { return e.round != round_; });
  slots_.clear();
  const auto mark = mark_of(file);
  if (!mark) return forget_file();
  last_file_ = std::move(file);
  last_mark_ = *mark;
  written_next_id_ = next_id_;
  written_queues_ = queues_;
  written_journal_seq_ = journal_seq_;
  for (Entry& e : entries_) e.kept = true;
}

void PersistedText::not_written() {
  std::erase_if(entries_, [&](const Entry& e) { return e.round != round_; });
  slots_.clear();
  // Where the texts stand was half moved to a file that is gone: every text afresh next time.
  forget_file();
}

Result<void, json::Error> read_json(const json::Value& v, Persisted& out) {
  json::RecordReader r("struct Persisted");
  r.required("next_id", out.next_id)
      .required("downloads", out.downloads)
      .required("queues", out.queues)
      .optional("journal_seq", out.journal_seq);
  return r.read(v);
}

namespace {

// Below this many downloads the file is read whole: splitting would not pay.
constexpr std::size_t kSplitFrom = 2'000;
constexpr unsigned kMostReaders = 8;

// The file read with its downloads apart: the rest of the object (with an empty list) by the
// strict reader, then the downloads on several threads. None on any fault, for the strict reader
// of the whole text to name it.
std::optional<Persisted> read_split(std::string_view text) {
  // A NUL byte is read differently by the parser on its own; the whole-text reader knows it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  auto array = json::find_member_array(text, "downloads");
  if (!array || array->elements.size() < kSplitFrom) return std::nullopt;
  // Read apart, an element may nest as deeply as the whole text may; in it, two levels less.
  if (array->depth + 2 > json::kMaxDepth) return std::nullopt;

  std::string rest(text.substr(0, array->open + 1));
  rest += text.substr(array->close);
  auto outer = json::read_text<Persisted>(rest);
  if (!outer.ok() || !outer.value().downloads.empty()) return std::nullopt;
  Persisted out = std::move(outer).value();

  const std::vector<std::string_view>& elements = array->elements;
  out.downloads.resize(elements.size());
  std::atomic<bool> failed{false};
  try {
    parallel_shares(elements.size(), kMostReaders, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to && !failed.load(std::memory_order_relaxed); ++i) {
        auto value = json::parse_fast(elements[i]);
        if (!value.ok() || !json::read_value(value.value(), out.downloads[i]).ok()) {
          failed.store(true);
        }
      }
    });
  } catch (...) {
    return std::nullopt;
  }
  if (failed.load()) return std::nullopt;
  return out;
}

}  // namespace

Result<Persisted, json::Error> read_persisted(std::string_view text) {
  if (auto split = read_split(text)) return std::move(*split);
  return json::read_text<Persisted>(text);
}

}  // namespace vyk
