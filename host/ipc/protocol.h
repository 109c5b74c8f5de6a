#pragma once
// What both ends of the application's socket agree on: one JSON request per line, one JSON reply
// per line, the request records and their reader, the replies and the fixed texts. The host mode,
// a second start of the program and the application's server all take them from here.
//
// Framing: a line is UTF-8 text and one line feed. Requests and replies are written compact, keys
// sorted, characters outside ASCII as UTF-8. A request line holds at most kMaxRequestLine bytes,
// its line feed included; replies have no limit.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/json_error.h"
#include "engine/core/result.h"

namespace vyk::ipc {

inline constexpr std::size_t kMaxRequestLine = 8 * 1024 * 1024;
inline constexpr std::size_t kReadBuffer = 8192;
// Links of one batch, and single links that may wait for the main window.
inline constexpr std::size_t kMaxBatchLinks = 1000;
inline constexpr std::size_t kMaxWaitingLinks = 100;

// The texts of replies and failures, exactly as clients and tests compare them.
namespace text {
inline constexpr std::string_view kBadRequest = "bad request: ";
inline constexpr std::string_view kOnlyHttp = "only http and https links can be downloaded";
inline constexpr std::string_view kTooManyWaiting = "too many links are waiting in Vyk";
inline constexpr std::string_view kBatchTooLarge = "send at most {} links at once";
inline constexpr std::string_view kCannotUseFolder = "cannot use the folder ";
inline constexpr std::string_view kClosedConnection = "Vyk closed the connection";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
}  // namespace text

// One link as the browser hands it over.
struct BrowserItem {
  std::string url{};
  std::optional<std::string> file_name{};
  std::optional<std::string> referrer{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::optional<std::string> save_dir{};
  std::optional<std::string> description{};

  bool operator==(const BrowserItem&) const = default;
};

struct PingRequest {};
struct ShowRequest {};
struct SettingsRequest {};
struct AddRequest {
  BrowserItem item;
};
struct BatchRequest {
  // Every item is read, but of a batch over kMaxBatchLinks only the first kMaxBatchLinks + 1 are
  // kept: enough to refuse it.
  std::vector<BrowserItem> items;
  std::optional<std::string> referrer;
  std::optional<std::string> save_dir;
  std::optional<std::string> category;
};
struct AddHereRequest {
  std::string dir;
};
struct InstallThemeRequest {
  std::string path;
};
// In the order of the kinds' names in the reader's messages.
using Request = std::variant<PingRequest, ShowRequest, SettingsRequest, AddRequest, BatchRequest,
                             AddHereRequest, InstallThemeRequest>;

// Reads one request line: one JSON object (white space around it allowed) tagged by "type". The
// error is the reader's message ending in " at line {} column {}", to follow "bad request: ".
// Reads straight into the records (request_reader.cpp): a line costs about its own size, whatever
// it holds.
Result<Request, std::string> read_request(std::string_view line);

// A reader error as the protocol words it: the message (syntax errors in the wording the clients
// know: "EOF while parsing a value", "trailing characters", ...) and the position.
std::string reader_message(const json::Error& error);

// Parses one JSON value (white space around it allowed) as a generic value: keys sorted, a key
// given twice keeps its last value. The error is the reader's message (reader_message).
Result<nlohmann::json, std::string> parse_message(std::string_view text);

// Replies.
nlohmann::json ok_reply();
nlohmann::json error_reply(std::string_view error);
nlohmann::json ping_reply();

// `value` as one compact line body (no line feed): keys sorted, invalid UTF-8 replaced.
std::string compact(const nlohmann::json& value);

}  // namespace vyk::ipc
