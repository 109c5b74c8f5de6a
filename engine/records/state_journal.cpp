#include "engine/records/state_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "engine/core/json_read.h"
#include "engine/core/json_value.h"
#include "engine/core/json_write.h"
#include "engine/core/log.h"
#include "engine/core/parallel.h"

namespace vyk {
namespace fs = std::filesystem;

namespace {

// The keys of a line besides `seq`, one of which names what the line says.
constexpr std::string_view kDownloadKey = "download";
constexpr std::string_view kRemovedKey = "removed";
constexpr std::string_view kQueueKey = "queue";
constexpr std::string_view kQueueRemovedKey = "queue_removed";
constexpr std::string_view kSettingsKey = "settings";

std::string journal_line(std::uint64_t seq, const JournalEntry& entry) {
  json::Writer w(json::Layout::Compact);
  w.begin_object();
  w.field("seq", seq);
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, DownloadRecord>) {
          w.field(kDownloadKey, e);
        } else if constexpr (std::is_same_v<T, RemovedDownload>) {
          w.field(kRemovedKey, e.id);
        } else if constexpr (std::is_same_v<T, Queue>) {
          w.field(kQueueKey, e);
        } else if constexpr (std::is_same_v<T, RemovedQueue>) {
          w.field(kQueueRemovedKey, e.id);
        } else {
          w.field(kSettingsKey, e);
        }
      },
      entry);
  w.end_object();
  std::string line = w.take();
  line += '\n';
  return line;
}

std::optional<JournalKey> key_of(const JournalEntry& entry) {
  if (const auto* r = std::get_if<DownloadRecord>(&entry)) return JournalKey::download(r->id);
  if (const auto* r = std::get_if<RemovedDownload>(&entry)) return JournalKey::download(r->id);
  if (const auto* q = std::get_if<Queue>(&entry)) return JournalKey::queue(q->id);
  if (const auto* q = std::get_if<RemovedQueue>(&entry)) return JournalKey::queue(q->id);
  return std::nullopt;
}

// One line's text as a JournalLine, or why it is none.
Result<JournalLine, std::string> read_line(std::string_view text) {
  // The fast parser for the common line; the strict one (with the fault's place) for a line that
  // does not read, or holds a NUL byte, which the fast one reads differently.
  auto parsed =
      text.find('\0') == std::string_view::npos ? json::parse_fast(text) : json::parse(text);
  if (!parsed.ok()) {
    auto strict = json::parse(text);
    if (strict.ok()) return std::string("not a line of the journal");
    return strict.error().to_string();
  }
  const json::Value& v = parsed.value();
  const json::Value* seq = v.kind() == json::Value::Kind::Object ? v.find("seq") : nullptr;
  if (seq == nullptr) {
    // A line from before the numbering: a download's record alone.
    auto record = read_download_record(v);
    if (!record.ok()) return record.error().to_string();
    return JournalLine{0, std::move(record).value()};
  }
  if (seq->kind() != json::Value::Kind::Unsigned || seq->as_unsigned() == 0) {
    return std::string("`seq` is not a number above 0");
  }
  JournalLine line;
  line.seq = seq->as_unsigned();
  int found = 0;
  for (const auto& member : v.members()) {
    const std::string& key = member.key;
    const json::Value& value = member.value;
    json::ReadResult read;
    if (key == kDownloadKey) {
      DownloadRecord r;
      read = json::read_value(value, r);
      line.entry = std::move(r);
    } else if (key == kRemovedKey) {
      RemovedDownload r;
      read = json::read_value(value, r.id);
      line.entry = r;
    } else if (key == kQueueKey) {
      Queue q;
      read = json::read_value(value, q);
      line.entry = std::move(q);
    } else if (key == kQueueRemovedKey) {
      RemovedQueue q;
      read = json::read_value(value, q.id);
      line.entry = q;
    } else if (key == kSettingsKey) {
      Settings s;
      read = json::read_value(value, s);
      line.entry = std::move(s);
    } else {
      continue;  // a key a later program may add
    }
    if (!read.ok()) return read.error().to_string();
    ++found;
  }
  if (found != 1) return std::string("not one download, queue or settings");
  return line;
}

// Reads the journal's text as it comes, a large piece at a time: the complete lines of each piece
// are read on several threads (a journal at its bound holds some 300,000 records), and the part of
// a line at a piece's end waits for the next piece. No more than kMostJournalLineBytes of one line
// is ever held: a longer one is passed over up to its end. Lines that do not read are counted, the
// first few logged.
class LineReader {
 public:
  LineReader(const fs::path& path, JournalRead& out) : path_(path), out_(out) {}

  // The next piece of the text.
  void feed(std::string_view piece) {
    if (overlong_) {
      // The rest of an overlong line, up to its end.
      const std::size_t end = piece.find('\n');
      if (end == std::string_view::npos) return;
      overlong_ = false;
      lines_.push_back({std::string_view(), true});
      piece.remove_prefix(end + 1);
    }
    const std::size_t last = piece.rfind('\n');
    if (last == std::string_view::npos) {
      carry(piece);
      return;
    }
    text_ = std::move(tail_);
    tail_.clear();
    text_.append(piece.substr(0, last + 1));
    for (std::size_t at = 0; at < text_.size();) {
      const std::size_t end = text_.find('\n', at);
      const std::string_view one = std::string_view(text_).substr(at, end - at);
      lines_.push_back({one, one.size() > kMostJournalLineBytes});
      at = end + 1;
    }
    read_lines();
    text_.clear();
    carry(piece.substr(last + 1));
  }

  void end() {
    read_lines();
    if (!tail_.empty() || overlong_) {
      log::get(log::kFsutil)->warn(fmt::runtime(kJournalCutOffText), path_.string());
    }
    if (bad_ > kLoggedBadLines) {
      log::get(log::kFsutil)
          ->warn(fmt::runtime(kJournalMoreIgnoredText), bad_ - kLoggedBadLines, path_.string());
    }
  }

 private:
  struct Line {
    std::string_view text;
    bool overlong = false;
  };

  // Part of a line, kept for the next piece unless the line grows too long.
  void carry(std::string_view part) {
    if (tail_.size() + part.size() > kMostJournalLineBytes) {
      std::string().swap(tail_);
      overlong_ = true;
      return;
    }
    tail_.append(part);
  }

  // The lines gathered so far, a batch at a time (a batch's results are what it holds at most).
  void read_lines() {
    for (std::size_t first = 0; first < lines_.size(); first += kBatch) {
      const std::size_t count = std::min(kBatch, lines_.size() - first);
      results_.assign(count, std::nullopt);
      parallel_shares(
          count, kReaders,
          [&](std::size_t from, std::size_t to) {
            // (An empty line is what an append after a cut-off one starts with.)
            for (std::size_t i = from; i < to; ++i) {
              const Line& l = lines_[first + i];
              if (!l.overlong && !l.text.empty()) results_[i] = read_line(l.text);
            }
          },
          kBatch / kReaders);
      for (std::size_t i = 0; i < count; ++i) {
        ++number_;
        if (lines_[first + i].overlong) {
          bad(fmt::format(fmt::runtime(kJournalLineTooLongText), kMostJournalLineBytes));
        } else if (results_[i] && results_[i]->ok()) {
          out_.last_seq = std::max(out_.last_seq, results_[i]->value().seq);
          out_.lines.push_back(std::move(*results_[i]).value());
        } else if (results_[i]) {
          bad(results_[i]->error());
        }
      }
    }
    lines_.clear();
  }

  void bad(const std::string& why) {
    if (++bad_ <= kLoggedBadLines) {
      log::get(log::kFsutil)
          ->warn(fmt::runtime(kJournalLineIgnoredText), number_, path_.string(), why);
    }
  }

  static constexpr unsigned kReaders = 8;
  static constexpr std::size_t kBatch = 8192;

  const fs::path& path_;
  JournalRead& out_;
  std::string text_;  // the complete lines of the piece being read
  std::string tail_;  // the start of a line that goes on in the next piece
  bool overlong_ = false;
  std::vector<Line> lines_;
  std::vector<std::optional<Result<JournalLine, std::string>>> results_;
  std::size_t number_ = 0;
  std::size_t bad_ = 0;
};

}  // namespace

JournalRead read_journal(const fs::path& path) {
  JournalRead out;
  auto opened = open_own_file(path, O_RDONLY);
  if (!opened.ok()) return out;
  FileHandle& file = opened.value();
  out.bytes = file.size();
  if (out.bytes > kMostJournalBytes) {
    out.too_large = true;
    return out;
  }
  LineReader lines(path, out);
  // The whole file in one read where it is small, in reads of 16 MiB where it is not: a start
  // with a short journal (the usual one) costs no large buffer.
  std::string buffer(std::clamp<std::uint64_t>(out.bytes + 1, 64u << 10, 16u << 20), '\0');
  // Read up to the bound, not up to the length seen: the file may grow meanwhile.
  std::uint64_t total = 0;
  for (;;) {
    auto n = file.read_some(buffer);
    if (!n.ok() || n.value() == 0) break;
    total += n.value();
    if (total > kMostJournalBytes) {
      out.lines.clear();
      out.too_large = true;
      return out;
    }
    lines.feed(std::string_view(buffer.data(), n.value()));
  }
  lines.end();
  return out;
}

std::optional<Settings> apply_journal(Persisted& persisted, Settings& settings, JournalRead read) {
  std::optional<Settings> from_journal;
  if (read.lines.empty()) return from_journal;
  const std::uint64_t folded = persisted.journal_seq;
  // Where each id of downloads.json stands (a long history holds many; the journal few), and
  // which of them a line removed.
  std::unordered_map<std::uint64_t, std::size_t> at;
  at.reserve(persisted.downloads.size());
  for (std::size_t i = 0; i < persisted.downloads.size(); ++i) {
    at.insert_or_assign(persisted.downloads[i].id, i);
  }
  std::vector<bool> removed(persisted.downloads.size(), false);
  persisted.downloads.reserve(persisted.downloads.size() + read.lines.size());
  for (JournalLine& line : read.lines) {
    if (auto* s = std::get_if<Settings>(&line.entry)) {
      settings = *s;
      from_journal = *s;
      continue;
    }
    if (folded != 0 && line.seq <= folded) continue;
    if (auto* r = std::get_if<DownloadRecord>(&line.entry)) {
      // A queue's items are what its own lines say: a record may name a queue that does not list
      // it (one whose edit let it go, one gone when it was added). Only an older program, which
      // journaled no queues, left the record alone to say where it belongs.
      if (line.seq == 0 && r->queue_id) {
        for (Queue& q : persisted.queues) {
          if (q.id != *r->queue_id) continue;
          if (std::find(q.items.begin(), q.items.end(), r->id) == q.items.end()) {
            q.items.push_back(r->id);
          }
          break;
        }
      }
      if (const auto it = at.find(r->id); it != at.end()) {
        persisted.downloads[it->second] = std::move(*r);
        removed[it->second] = false;
      } else {
        at.emplace(r->id, persisted.downloads.size());
        persisted.downloads.push_back(std::move(*r));
        removed.push_back(false);
      }
    } else if (const auto* gone = std::get_if<RemovedDownload>(&line.entry)) {
      for (Queue& q : persisted.queues) std::erase(q.items, gone->id);
      if (const auto it = at.find(gone->id); it != at.end()) removed[it->second] = true;
    } else if (auto* q = std::get_if<Queue>(&line.entry)) {
      const auto it = std::find_if(persisted.queues.begin(), persisted.queues.end(),
                                   [&](const Queue& x) { return x.id == q->id; });
      if (it != persisted.queues.end()) {
        *it = std::move(*q);
      } else {
        persisted.queues.push_back(std::move(*q));
      }
    } else if (const auto* qgone = std::get_if<RemovedQueue>(&line.entry)) {
      std::erase_if(persisted.queues, [&](const Queue& x) { return x.id == qgone->id; });
    }
  }
  std::size_t i = 0;
  std::erase_if(persisted.downloads, [&](const DownloadRecord&) { return removed[i++]; });
  return from_journal;
}

void StateJournal::set_source(JournalSource source) {
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
}

void StateJournal::set_existing(std::uint64_t last_seq, std::uint64_t bytes,
                                std::optional<Settings> pending_settings) {
  std::lock_guard lock(mutex_);
  seq_ = std::max(seq_, last_seq);
  // Every line of an earlier run goes with the first save.
  marked_seq_ = seq_;
  if (!file_) size_ = bytes;
  if (pending_settings) {
    pending_settings_ = std::move(pending_settings);
    pending_settings_seq_ = seq_;
  }
}

Result<void> StateJournal::ready_locked() {
  if (file_) {
    struct stat st {};
    const bool ours = ::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                      FileIdentity{st.st_dev, st.st_ino} == identity_;
    if (ours && st.st_nlink == 1) return {};
    file_.reset();
    if (!ours) {
      // Removed or replaced by something else: the lines this process appended went with it.
      lines_.clear();
      lost_ = lost_ || !keys_.empty() || pending_settings_.has_value();
    }
  }
  for (int round = 0; round < 3; ++round) {
    // The data folder deleted meanwhile is made again, as a save makes it.
    VYK_TRY_VOID(create_private_dir(path_.parent_path()));
    const bool existed = look_at(path_).kind != PathEntry::Kind::Missing;
    FileHandle file = VYK_TRY(open_own_file(path_, O_RDWR | O_APPEND | O_CREAT, 0600));
    // A new file's name must survive a crash as well as its lines.
    if (!existed) VYK_TRY_VOID(sync_folder(path_.parent_path()));
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return EngineError::io_from_errno(errno);
    if (st.st_nlink > 1) {
      // Other names (a hard-linked copy of the data folder, say): this name gets a file of its
      // own with the same lines, and the other names keep the old one as it is.
      std::string text(static_cast<std::size_t>(st.st_size), '\0');
      for (std::size_t got = 0; got < text.size();) {
        const ssize_t n =
            ::pread(file.fd(), text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return EngineError::io_from_errno(n < 0 ? errno : EIO);
        got += static_cast<std::size_t>(n);
      }
      VYK_TRY_VOID(write_file_atomic(path_, text, {.mode = 0600}));
      continue;
    }
    identity_ = FileIdentity{st.st_dev, st.st_ino};
    size_ = static_cast<std::uint64_t>(st.st_size);
    char last = '\n';
    if (size_ > 0 && ::pread(file.fd(), &last, 1, static_cast<off_t>(size_ - 1)) != 1) last = 0;
    cut_ = last != '\n';
    file_ = std::make_shared<FileHandle>(std::move(file));
    return {};
  }
  return EngineError::io_from_errno(EAGAIN);
}

std::vector<JournalKey> StateJournal::keys_after_locked(std::uint64_t mark) const {
  std::vector<JournalKey> keys;
  for (const auto& [key, seq] : keys_) {
    if (seq > mark) keys.push_back(key);
  }
  return keys;
}

Result<void> StateJournal::write_locked(std::unique_lock<std::mutex>& lock,
                                        std::vector<JournalEntry> entries, bool bounded) {
  VYK_TRY_VOID(ready_locked());
  const bool lost = lost_;
  if (lost && source_) {
    // Begun afresh: first the state of everything the lost lines were about.
    std::vector<JournalKey> keys;
    for (const auto& [key, seq] : keys_) keys.push_back(key);
    std::vector<JournalEntry> again = source_(keys);
    if (pending_settings_) again.emplace_back(*pending_settings_);
    entries.insert(entries.begin(), std::make_move_iterator(again.begin()),
                   std::make_move_iterator(again.end()));
  }
  if (entries.empty()) return {};
  std::string text = cut_ ? "\n" : "";
  std::vector<LineAt> added;
  added.reserve(entries.size());
  for (const JournalEntry& entry : entries) {
    const std::uint64_t seq = ++seq_;
    std::string line = journal_line(seq, entry);
    if (line.size() > kMostJournalLineBytes) {
      return EngineError::io(std::make_error_code(std::errc::file_too_large),
                             std::string(kJournalFullText));
    }
    added.push_back({seq, size_ + text.size(), std::holds_alternative<Settings>(entry)});
    text += line;
  }
  if (bounded && size_ + text.size() > kMostJournalBytes) {
    return EngineError::io(std::make_error_code(std::errc::file_too_large),
                           std::string(kJournalFullText));
  }
  if (auto written = file_->write_all(std::span(text.data(), text.size())); !written.ok()) {
    // Part of the text may be in the file: the next line starts on a line of its own.
    size_ = file_->size();
    cut_ = true;
    return written;
  }
  size_ += text.size();
  cut_ = false;
  if (lost) lost_ = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    lines_.push_back(added[i]);
    if (const auto key = key_of(entries[i])) {
      keys_[*key] = added[i].seq;
      marked_seq_ = added[i].seq;
    } else if (const auto* s = std::get_if<Settings>(&entries[i])) {
      pending_settings_ = *s;
      pending_settings_seq_ = added[i].seq;
    }
  }
  const std::uint64_t mine = ++writes_;
  // One flush covers every line written before it began: whoever finds none under way flushes
  // for all that are waiting.
  while (flushed_up_to_ < mine) {
    if (flushing_) {
      flushed_.wait(lock);
      continue;
    }
    flushing_ = true;
    const std::uint64_t covers = writes_;
    const std::shared_ptr<FileHandle> file = file_;
    lock.unlock();
    const int rc = ::fdatasync(file->fd());
    const int error = errno;
    lock.lock();
    flushing_ = false;
    flushed_.notify_all();
    if (rc != 0) return EngineError::io_from_errno(error);
    flushed_up_to_ = std::max(flushed_up_to_, covers);
  }
  return {};
}

Result<void> StateJournal::append(const std::function<std::vector<JournalEntry>()>& take) {
  std::unique_lock lock(mutex_);
  return write_locked(lock, take(), true);
}

Result<void> StateJournal::append(JournalEntry entry) {
  std::vector<JournalEntry> entries;
  entries.push_back(std::move(entry));
  std::unique_lock lock(mutex_);
  return write_locked(lock, std::move(entries), true);
}

Result<void> StateJournal::append_current(std::span<const JournalKey> keys) {
  std::unique_lock lock(mutex_);
  if (!source_) return {};
  return write_locked(lock, source_(keys), true);
}

std::uint64_t StateJournal::mark() {
  std::lock_guard lock(mutex_);
  return marked_seq_;
}

Result<void> StateJournal::refresh_after(std::uint64_t mark) {
  std::unique_lock lock(mutex_);
  const std::vector<JournalKey> keys = keys_after_locked(mark);
  if (keys.empty() || !source_) return {};
  return write_locked(lock, source_(keys), false);
}

void StateJournal::settings_saved(const Settings& settings) {
  std::lock_guard lock(mutex_);
  if (pending_settings_ && *pending_settings_ == settings) pending_settings_.reset();
}

Result<void> StateJournal::empty_locked(std::uint64_t mark) {
  std::erase_if(keys_, [&](const auto& k) { return k.second <= mark; });
  if (!file_ && size_ == 0) return {};
  VYK_TRY_VOID(ready_locked());
  // From the first download or queue line after the mark on; settings lines before it go, but for
  // the settings settings.json does not hold yet.
  const auto kept = std::find_if(lines_.begin(), lines_.end(),
                                 [&](const LineAt& l) { return !l.settings && l.seq > mark; });
  const std::uint64_t from = kept == lines_.end() ? size_ : kept->offset;
  const auto pending_line = std::find_if(lines_.begin(), lines_.end(), [&](const LineAt& l) {
    return l.settings && l.seq == pending_settings_seq_;
  });
  const bool carry = pending_settings_ && (pending_line == lines_.end() || pending_line < kept);
  // Nothing up to the mark is in the file.
  if (from == 0 && !carry) return {};
  // The settings not yet in settings.json stay, then the lines after the mark, in a new file put
  // in place of this one.
  std::string text = carry ? journal_line(pending_settings_seq_, *pending_settings_) : "";
  const std::uint64_t shift = text.size();
  text.resize(shift + (size_ - from));
  for (std::size_t got = 0; shift + got < text.size();) {
    const ssize_t n = ::pread(file_->fd(), text.data() + shift + got, text.size() - shift - got,
                              static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return EngineError::io_from_errno(n < 0 ? errno : EIO);
    got += static_cast<std::size_t>(n);
  }
  VYK_TRY_VOID(write_file_atomic(path_, text, {.mode = 0600}));
  lines_.erase(lines_.begin(), kept);
  for (LineAt& l : lines_) l.offset = l.offset - from + shift;
  file_.reset();
  size_ = 0;
  return ready_locked();
}

void StateJournal::drop_through(std::uint64_t mark) {
  std::unique_lock lock(mutex_);
  auto emptied = empty_locked(mark);
  // A journal found removed or replaced gets the state of what its lost lines held at once.
  if (emptied.ok() && lost_) emptied = write_locked(lock, {}, false);
  if (!emptied.ok()) {
    const EngineError& e = emptied.error();
    log::get(log::kManager)
        ->error(fmt::runtime(kJournalNotEmptiedText), path_.string(),
                e.is(EngineError::Kind::Io) ? e.text() : e.to_string());
  }
}

}  // namespace vyk
