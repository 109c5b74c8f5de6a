#pragma once
// The shell's own error texts, as the pages receive them (a page shows them unchanged).

#include <string>
#include <string_view>

namespace vyk::app::shell::texts {

inline std::string unknown_command(std::string_view name) {
  return "unknown command: " + std::string(name);
}
inline constexpr std::string_view kBadMessage = "the shell could not read this call";
// A field of a call that is missing or not of the type the bridge gives it, and those types.
inline std::string bad_field(std::string_view key, std::string_view type) {
  return std::string(kBadMessage) + ": " + std::string(key) + " must be " + std::string(type);
}
// A message that is no JSON the shell reads (nested too deeply included), and where it failed.
inline std::string unreadable(std::string_view why, unsigned line, unsigned column) {
  return std::string(kBadMessage) + ": " + std::string(why) + " at line " + std::to_string(line) +
         " column " + std::to_string(column);
}
inline constexpr std::string_view kAText = "a text";
inline constexpr std::string_view kAnObject = "an object";
inline constexpr std::string_view kASize = "a number from 1 to 100000";
// Something went wrong while the shell carried out a call: the page's answer, and the log record.
inline constexpr std::string_view kCallFailed = "the shell could not carry out this call";
inline std::string call_failed(std::string_view label, std::string_view what) {
  return "a call from the window \"" + std::string(label) + "\" failed: " + std::string(what);
}
inline constexpr std::string_view kNotAllowed = "this window may not use the desktop shell";
inline std::string label_not_allowed(std::string_view label) {
  return "no window may be labelled \"" + std::string(label) + "\"";
}
inline std::string window_not_found(std::string_view label) {
  return "there is no window \"" + std::string(label) + "\"";
}
inline std::string window_exists(std::string_view label) {
  return "a window \"" + std::string(label) + "\" is already open";
}
inline std::string unknown_window_operation(std::string_view action) {
  return "unknown window operation: " + std::string(action);
}
inline constexpr std::string_view kNoClipboardText = "the clipboard holds no text";
inline constexpr std::string_view kDragNotStarted = "the drag could not start";
inline constexpr std::string_view kCommandFailed = "the command failed unexpectedly";
inline constexpr std::string_view kBadColour = "not a colour";
// The file dialogs' options.
inline std::string unknown_file_dialog(std::string_view kind) {
  return "unknown file dialog: " + std::string(kind);
}
inline constexpr std::string_view kBadFilters =
    "file dialog options: filters must be a list of {name: text, extensions: list of texts}";
inline std::string bad_dialog_option(std::string_view key) {
  return "file dialog options: " + std::string(key) + " must be a text";
}

// An event could not be handed to a window's page (the log record).
inline std::string delivery_failed(std::string_view event, std::string_view label,
                                   std::string_view error) {
  return "the event " + std::string(event) + " could not reach the page of the window \"" +
         std::string(label) + "\": " + std::string(error);
}

// A page process collected its garbage and gave freed memory back (debug level): its resident
// memory before and after, in MiB, and whether WebKit emptied its own caches too (not in a WebKit
// that no longer has the release the page process asks it for).
inline std::string page_memory_released(unsigned long long before_mib,
                                        unsigned long long after_mib, bool caches_emptied) {
  return "a page process gave memory back: " + std::to_string(before_mib) + " MiB resident, " +
         std::to_string(after_mib) + " MiB after" +
         (caches_emptied ? "; WebKit's caches emptied" : "; WebKit's caches kept");
}

// The same for a window that was closing: no fault (a debug record).
inline std::string delivery_dropped(std::string_view event, std::string_view label,
                                    std::string_view error) {
  return "the event " + std::string(event) + " did not reach the page of the window \"" +
         std::string(label) + "\", which was closing: " + std::string(error);
}

// A window's page process ended: the log record, and the message when it keeps ending.
inline constexpr std::string_view kPageCrashed = "it crashed";
inline constexpr std::string_view kPageOverMemory = "it went over its memory limit";
inline constexpr std::string_view kPageEndedByProgram = "the program ended it";
inline std::string page_ended(std::string_view label, std::string_view reason) {
  return "the page of the window \"" + std::string(label) + "\" ended (" + std::string(reason) +
         ")";
}
inline std::string window_made(std::string_view label) {
  return "the window \"" + std::string(label) + "\" is made";
}
inline std::string window_shown(std::string_view label) {
  return "the window \"" + std::string(label) + "\" is shown";
}
inline std::string page_reloaded(std::string_view label) {
  return "the window \"" + std::string(label) + "\" loads its page again";
}
inline std::string page_closed(std::string_view label) {
  return "the dialog window \"" + std::string(label) + "\" closes: its request went with its page";
}
inline std::string page_given_up(std::string_view label) {
  return "the page of the window \"" + std::string(label) +
         "\" ended three times within a minute; the user is asked what to do";
}
inline constexpr std::string_view kPageFailedTitle = "A window of Vyk stopped working";
inline std::string page_failed_detail(std::string_view reason, bool main_window) {
  return "Its page ended three times within a minute (the last time " + std::string(reason) +
         "). " + (main_window ? "Try again, or exit Vyk." : "Try again, or close the window.");
}
inline constexpr std::string_view kTryAgain = "Try Again";
inline constexpr std::string_view kCloseWindow = "Close Window";
inline constexpr std::string_view kExitVyk = "Exit Vyk";

}  // namespace vyk::app::shell::texts
