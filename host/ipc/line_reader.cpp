#include "host/ipc/line_reader.h"

#include "host/ipc/protocol.h"

namespace vyk::ipc {

LineStatus LineReader::next(std::string& line) {
  char buffer[kReadBuffer];
  while (true) {
    const auto lf = pending_.find('\n', scanned_);
    if (lf != std::string::npos && lf < kMaxRequestLine) {
      line.assign(pending_, 0, lf + 1);
      pending_.erase(0, lf + 1);
      scanned_ = 0;
      return LineStatus::Line;
    }
    scanned_ = pending_.size();
    if (pending_.size() >= kMaxRequestLine) return LineStatus::TooLong;
    // Never read past the limit: what lies beyond it belongs to a line we refuse anyway.
    const std::size_t want = std::min(sizeof buffer, kMaxRequestLine - pending_.size());
    auto n = conn_.read_some(buffer, want);
    if (!n.ok()) return LineStatus::End;
    if (n.value() == 0) {
      if (pending_.empty()) return LineStatus::End;
      line = std::move(pending_);
      pending_.clear();
      scanned_ = 0;
      return LineStatus::Line;
    }
    pending_.append(buffer, n.value());
  }
}

}  // namespace vyk::ipc
