#include "host/ipc/line_reader.h"

#include <algorithm>

#include "host/ipc/protocol.h"

namespace vyk::ipc {

void LineReader::release_long_line() {
  if (!long_line_) return;
  long_line_ = false;
  // What is left is at most one read past the line's end.
  pending_.shrink_to_fit();
  if (admission_ != nullptr) admission_->long_line_done();
}

LineStatus LineReader::next(std::string& line) {
  release_long_line();
  char buffer[kReadBuffer];
  while (true) {
    const auto lf = pending_.find('\n', scanned_);
    if (lf != std::string::npos && lf < kMaxRequestLine) {
      // The line leaves by moving its buffer out; only the few bytes after it are copied back.
      std::string rest = pending_.substr(lf + 1);
      line = std::move(pending_);
      line.resize(lf + 1);
      pending_ = std::move(rest);
      scanned_ = 0;
      return LineStatus::Line;
    }
    scanned_ = pending_.size();
    if (pending_.size() >= kMaxRequestLine) return LineStatus::TooLong;
    if (!long_line_ && pending_.size() + sizeof buffer > kShortLine && admission_ != nullptr) {
      if (!admission_->admit_long_line()) return LineStatus::End;
      long_line_ = true;
      // Grown in place up to the limit, never copied to a larger buffer; pages untouched cost
      // nothing.
      pending_.reserve(kMaxRequestLine);
    }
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
    if (admission_ != nullptr) admission_->received();
    pending_.append(buffer, n.value());
  }
}

}  // namespace vyk::ipc
