#pragma once
// The one answer to one bridge call: the page's promise resolves with a JSON value or rejects
// with a plain text. Answers travel as the JSON text {"ok": true, "value": ...} or
// {"ok": false, "error": text}, which the injected script unwraps, so a rejection reaches the
// page as the text itself and never as an Error object.
//
// Answer on the main thread, at most once (later answers are dropped). The reply may be let go
// on any thread: WebKit's objects are then released on the main loop.

#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/json_text.h"

namespace vyk::app::shell {

class BridgeReply {
 public:
  BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~BridgeReply();
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;

  void resolve(const nlohmann::json& value);
  void resolve(const JsonText& value);
  void reject(const std::string& error);

 private:
  void send(const std::string& answer_text);

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

}  // namespace vyk::app::shell
