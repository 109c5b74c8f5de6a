#include "app/entry/engine_events.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <variant>

namespace vyk::app {

namespace {

constexpr std::string_view kProgressHead = R"({"type":"progress","data":[)";
constexpr std::string_view kProgressTail = "]}";

// The id in a label "<prefix><id>", if the label is one.
std::optional<std::uint64_t> label_id(std::string_view label, std::string_view prefix) {
  if (!label.starts_with(prefix)) return std::nullopt;
  label.remove_prefix(prefix.size());
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(label.data(), label.data() + label.size(), id);
  if (ec != std::errc() || end != label.data() + label.size() || label.empty()) return std::nullopt;
  return id;
}

// A progress event of the snapshots' texts `pieces`, in their order.
template <class Pieces>
std::string progress_payload(const Pieces& pieces) {
  std::size_t size = kProgressHead.size() + kProgressTail.size();
  for (const std::string* p : pieces) size += p->size() + 1;
  std::string out;
  out.reserve(size);
  out += kProgressHead;
  for (const std::string* p : pieces) {
    if (out.size() > kProgressHead.size()) out += ',';
    out += *p;
  }
  out += kProgressTail;
  return out;
}

// What a dialog window shows of a running download.
struct Outline {
  DownloadStatus status;
  std::string file_name;
  std::optional<std::uint64_t> size;
  bool operator==(const Outline&) const = default;
};

Outline outline(const DownloadSnapshot& s) {
  return {s.record.status, s.record.file_name, s.record.size};
}

// What a download's own window shows while nobody sees it: its title and tray ring, the whole
// percent done (as the pages count it), the name and the status.
struct Look {
  DownloadStatus status;
  std::string file_name;
  std::uint64_t percent;
  bool operator==(const Look&) const = default;
};

Look look(const DownloadSnapshot& s) {
  const auto& r = s.record;
  std::uint64_t percent = r.status == DownloadStatus::Completed ? 100 : 0;
  if (r.size && *r.size > 0) {
    percent = static_cast<std::uint64_t>(std::min<unsigned __int128>(
        100, static_cast<unsigned __int128>(r.downloaded) * 100 / *r.size));
  }
  return {r.status, r.file_name, percent};
}

struct Shown {
  Outline outline;  // to dialog windows
  Look look;        // to the download's own window while nobody sees it
};

// The events on their way to the main loop. Numbers count the events posted; `delivered` is the
// number of the last one that reached the windows, so `delivered < posted` while the last one
// posted still waits. Posting happens under the lock, so the numbers follow the main loop's order.
class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  Outbox(std::function<void(std::function<void()>)> post,
         std::function<void(const WindowPayloads&)> send)
      : post_(std::move(post)), send_(std::move(send)) {}

  void report(const EngineEvent& event) {
    if (const auto* progress = std::get_if<ProgressEvent>(&event)) {
      report_progress(*progress, event.index());
      return;
    }
    const bool signal = std::holds_alternative<ListChangedEvent>(event) ||
                        std::holds_alternative<QueuesChangedEvent>(event);
    auto payloads = std::make_shared<const WindowPayloads>(event_payload(event));
    std::lock_guard lock(mutex_);
    if (signal && last_kind_ == event.index() && delivered_ < posted_) return;
    post_locked(event.index(), std::move(payloads));
  }

 private:
  void report_progress(const ProgressEvent& event, std::size_t kind) {
    const auto& downloads = event.downloads;
    std::vector<std::string> texts;
    texts.reserve(downloads.size());
    for (const auto& d : downloads) texts.push_back(serialize_download_snapshot(d));
    std::vector<const std::string*> pieces;
    pieces.reserve(texts.size());
    for (const auto& t : texts) pieces.push_back(&t);
    std::string all = progress_payload(pieces);
    std::vector<WindowPayloads::Own> own;
    own.reserve(downloads.size());
    for (std::size_t i = 0; i < downloads.size(); ++i) {
      own.push_back({.id = downloads[i].record.id,
                     .payload = progress_payload(std::span(&pieces[i], 1)),
                     .look_changed = true});
    }

    std::lock_guard lock(mutex_);
    // The outlines are compared in the order the events are posted, so each dialog window hears
    // of every change once.
    std::unordered_map<std::uint64_t, Shown> shown;
    std::vector<const std::string*> changed;
    for (std::size_t i = 0; i < downloads.size(); ++i) {
      Shown now{outline(downloads[i]), look(downloads[i])};
      const auto before = shown_.find(downloads[i].record.id);
      const bool first = before == shown_.end();
      if (first || !(before->second.outline == now.outline)) changed.push_back(pieces[i]);
      own[i].look_changed = first || !(before->second.look == now.look);
      shown.emplace(downloads[i].record.id, std::move(now));
    }
    shown_ = std::move(shown);
    std::sort(own.begin(), own.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    post_locked(kind,
                std::make_shared<const WindowPayloads>(
                    std::move(all), changed.empty() ? std::string() : progress_payload(changed),
                    std::move(own)));
  }

  void post_locked(std::size_t kind, std::shared_ptr<const WindowPayloads> payloads) {
    const std::uint64_t n = ++posted_;
    last_kind_ = kind;
    post_([self = shared_from_this(), n, payloads = std::move(payloads)] {
      {
        std::lock_guard lock(self->mutex_);
        self->delivered_ = n;
      }
      self->send_(*payloads);
    });
  }

  const std::function<void(std::function<void()>)> post_;
  const std::function<void(const WindowPayloads&)> send_;
  std::mutex mutex_;
  std::uint64_t posted_ = 0;                   // guarded by mutex_
  std::uint64_t delivered_ = 0;                // guarded by mutex_
  std::size_t last_kind_ = std::variant_npos;  // guarded by mutex_: the last event posted
  // What the running downloads showed at the last progress event; guarded by mutex_.
  std::unordered_map<std::uint64_t, Shown> shown_;
};

}  // namespace

WindowPayloads::WindowPayloads(std::string all, std::string changed, std::vector<Own> own)
    : all_(std::move(all)), progress_(true), changed_(std::move(changed)), own_(std::move(own)) {}

const std::string* WindowPayloads::for_window(std::string_view label) const {
  if (!progress_) return &all_;
  if (label.starts_with("dlg-")) return changed_.empty() ? nullptr : &changed_;
  const Own* own = own_for(label);
  if (own == nullptr) return is_own_window(label) ? nullptr : &all_;
  return &own->payload;
}

bool WindowPayloads::may_wait(std::string_view label) const {
  const Own* own = own_for(label);
  return own != nullptr && !own->look_changed;
}

bool WindowPayloads::is_own_window(std::string_view label) {
  return label_id(label, "props-") || label_id(label, "widget-");
}

const WindowPayloads::Own* WindowPayloads::own_for(std::string_view label) const {
  if (!progress_) return nullptr;
  auto id = label_id(label, "props-");
  if (!id) id = label_id(label, "widget-");
  if (!id) return nullptr;
  const auto it = std::lower_bound(own_.begin(), own_.end(), *id,
                                   [](const Own& entry, std::uint64_t v) { return entry.id < v; });
  return it != own_.end() && it->id == *id ? &*it : nullptr;
}

EventCallback make_engine_event_callback(std::function<void()> request_exit,
                                         std::function<void(std::function<void()>)> post,
                                         std::function<void(const WindowPayloads&)> send) {
  auto outbox = std::make_shared<Outbox>(std::move(post), std::move(send));
  return make_event_callback([request_exit = std::move(request_exit), outbox](EngineEvent event) {
    const auto* finished = std::get_if<QueueFinishedEvent>(&event);
    if (finished != nullptr && finished->action == PostAction::Exit) request_exit();
    outbox->report(event);
  });
}

}  // namespace vyk::app
