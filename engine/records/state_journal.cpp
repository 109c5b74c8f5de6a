#include "engine/records/state_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "engine/core/json_write.h"
#include "engine/core/log.h"

namespace vyk {
namespace fs = std::filesystem;

JournalRead read_journal(const fs::path& path) {
  JournalRead out;
  auto text = read_file_bounded(path, UINT64_MAX);
  if (!text.ok()) return out;
  const std::string_view all = *text;
  out.bytes = all.size();
  std::size_t start = 0;
  for (std::size_t number = 1; start < all.size(); ++number) {
    const std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) {
      log::get(log::kFsutil)->warn(fmt::runtime(kJournalCutOffText), path.string());
      break;
    }
    const std::string_view line = all.substr(start, end - start);
    start = end + 1;
    // An empty line is what an append after a cut-off one starts with.
    if (line.empty()) continue;
    auto record = read_download_record(line);
    if (!record.ok()) {
      log::get(log::kFsutil)
          ->warn(fmt::runtime(kJournalLineIgnoredText), number, path.string(),
                 record.error().to_string());
      continue;
    }
    out.records.push_back(std::move(record).value());
  }
  return out;
}

void apply_journal(Persisted& persisted, std::vector<DownloadRecord> records) {
  if (records.empty()) return;
  // Where each id of downloads.json stands (a long history holds many; the journal few).
  std::unordered_map<std::uint64_t, std::size_t> at;
  at.reserve(persisted.downloads.size());
  for (std::size_t i = 0; i < persisted.downloads.size(); ++i) {
    at.insert_or_assign(persisted.downloads[i].id, i);
  }
  for (DownloadRecord& r : records) {
    if (r.queue_id) {
      for (Queue& q : persisted.queues) {
        if (q.id != *r.queue_id) continue;
        if (std::find(q.items.begin(), q.items.end(), r.id) == q.items.end()) {
          q.items.push_back(r.id);
        }
        break;
      }
    }
    if (const auto it = at.find(r.id); it != at.end()) {
      persisted.downloads[it->second] = std::move(r);
    } else {
      at.emplace(r.id, persisted.downloads.size());
      persisted.downloads.push_back(std::move(r));
    }
  }
}

void StateJournal::set_existing(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (!file_) size_ = bytes;
}

Result<void> StateJournal::open_locked() {
  if (file_) return {};
  const bool existed = look_at(path_).kind != PathEntry::Kind::Missing;
  auto file = FileHandle::open(path_, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
  if (!file.ok()) return std::move(file).error();
  // A new file's name must survive a crash as well as its lines.
  if (!existed) VYK_TRY_VOID(sync_folder(path_.parent_path()));
  size_ = file.value().size();
  char last = '\n';
  if (size_ > 0 && ::pread(file.value().fd(), &last, 1, static_cast<off_t>(size_ - 1)) != 1) {
    last = 0;
  }
  cut_ = last != '\n';
  file_ = std::make_shared<FileHandle>(std::move(file).value());
  return {};
}

Result<void> StateJournal::append(const DownloadRecord& record) {
  std::string line = json::to_json(record, json::Layout::Compact);
  line += '\n';
  std::unique_lock lock(mutex_);
  VYK_TRY_VOID(open_locked());
  if (cut_) line.insert(line.begin(), '\n');
  if (auto written = file_->write_all(std::span(line.data(), line.size())); !written.ok()) {
    // Part of the line may be in the file: the next one starts on a line of its own.
    size_ = file_->size();
    cut_ = true;
    return written;
  }
  size_ += line.size();
  cut_ = false;
  const std::uint64_t mine = ++appended_;
  // One flush covers every line written before it began: whoever finds none under way flushes
  // for all that are waiting.
  while (flushed_up_to_ < mine) {
    if (flushing_) {
      flushed_.wait(lock);
      continue;
    }
    flushing_ = true;
    const std::uint64_t covers = appended_;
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

std::uint64_t StateJournal::mark() {
  std::lock_guard lock(mutex_);
  return size_;
}

Result<void> StateJournal::empty_locked(std::uint64_t mark) {
  VYK_TRY_VOID(open_locked());
  if (size_ <= mark) {
    if (size_ == 0) return {};
    VYK_TRY_VOID(file_->set_len(0));
    size_ = 0;
    cut_ = false;
    if (::fdatasync(file_->fd()) != 0) return EngineError::io_from_errno(errno);
    return {};
  }
  // Lines came after the mark: they alone stay, in a file put in place of this one.
  std::string rest(size_ - mark, '\0');
  for (std::size_t got = 0; got < rest.size();) {
    const ssize_t n =
        ::pread(file_->fd(), rest.data() + got, rest.size() - got, static_cast<off_t>(mark + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return EngineError::io_from_errno(errno);
    if (n == 0) return EngineError::io_from_errno(EIO);
    got += static_cast<std::size_t>(n);
  }
  VYK_TRY_VOID(write_file_atomic(path_, rest, {.mode = 0600}));
  file_.reset();
  return open_locked();
}

void StateJournal::drop_before(std::uint64_t mark) {
  std::lock_guard lock(mutex_);
  if (!file_ && size_ == 0) return;
  if (auto emptied = empty_locked(mark); !emptied.ok()) {
    const EngineError& e = emptied.error();
    log::get(log::kManager)
        ->error(fmt::runtime(kJournalNotEmptiedText), path_.string(),
                e.is(EngineError::Kind::Io) ? e.text() : e.to_string());
  }
}

}  // namespace vyk
