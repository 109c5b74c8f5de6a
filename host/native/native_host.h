#pragma once
// The native-messaging host mode: a browser starts the program as the host of its Vyk extension
// and talks to it over standard input and output, each message a 4-byte little-endian length and
// that many bytes of UTF-8 JSON. The host relays every message as one request line to the running
// application (host/ipc) and writes the application's reply back. When nobody answers and the
// message is an "add", "batch" or "show", it starts the application and retries the socket every
// 150 ms for up to 30 s; should the program it started end before it answers, the reply says why
// at once (the first line the program wrote on standard error, else how it ended).
//
// One thread, one message at a time; nothing is logged in this mode: replies are the only output.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/core/result.h"

namespace vyk::host {

// The largest incoming message (kTooLarge names it).
inline constexpr std::uint32_t kMaxNativeMessage = 64 * 1024 * 1024;

namespace text {
// A message over what the browsers' protocol allows (its length alone is read), and one within it
// but over what the application reads as one request; each names the limit it went over.
inline constexpr std::string_view kTooLarge =
    "native message too large: over the 64 MiB a native message may hold";
inline constexpr std::string_view kTooLargeForVyk =
    "native message too large: over the 8 MiB Vyk reads as one request";
inline constexpr std::string_view kShortBody = "failed to fill whole buffer";
inline constexpr std::string_view kNotRunning = "Vyk is not running";
inline constexpr std::string_view kCouldNotStart = "Could not start Vyk: ";
inline constexpr std::string_view kDidNotAnswer = "Vyk did not answer: ";
}  // namespace text

// Set for the application the host starts: its standard error is the host's, to tell why a start
// failed. Once its start no longer can fail that way it puts the null device there instead, as
// the host will not read it after the start (app/entry/program.cpp).
inline constexpr std::string_view kStartReportVariable = "VYK_START_REPORT";

struct HostOptions {
  // The running executable; empty: found through the system.
  std::filesystem::path executable;
  // How long a started application may take to answer, and how often the socket is tried.
  std::chrono::milliseconds start_wait{30000};
  std::chrono::milliseconds retry_every{150};
  // Bounds every single exchange with the application, so a hung application cannot hang the
  // browser's host (a batch of 1000 links is the slowest honest request).
  std::chrono::milliseconds exchange_limit{30000};
};

// Runs the loop on `in_fd` and `out_fd` until the input ends (status 0) or a failure ends it
// (status 1).
int run_native_host(int in_fd, int out_fd, const HostOptions& options = {});
// The host mode of the program: standard input and output, SIGPIPE ignored.
int run_native_host();

// The next message on `fd`: none when the input ends before a whole length; the failure's text
// (kTooLarge, kShortBody, the system's or the reader's) when it cannot be read as one JSON value.
Result<std::optional<nlohmann::json>, std::string> read_native_message(int fd);
// Writes one message: the length of its compact JSON text (low 32 bits, little-endian), the text.
Result<void, std::string> write_native_message(int fd, const nlohmann::json& message);

// Only an object whose "type" is "add", "show" or "batch" may start the application.
bool may_start_application(const nlohmann::json& message);

// The program to start for `executable`: the sibling "vyk" of a host whose file stem is "vyk-host"
// (ASCII case ignored), else the executable itself (which, without arguments, is the application).
std::filesystem::path application_for(const std::filesystem::path& executable);

// Whether a command-line argument selects the host mode: one that begins with
// "chrome-extension://", equals "--native-messaging-host", or equals the Firefox extension's id.
bool is_host_mode_argument(std::string_view argument);

}  // namespace vyk::host
