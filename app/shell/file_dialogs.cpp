/*
 * Turns a page's JSON request into a native GTK file chooser, and the user's response into a path
 * or null. The kind and the options are checked before a dialog exists, so a bad request is
 * answered inside run_file_dialog itself, while a good one is answered from the main loop. In
 * between, a heap record carries the callback and the dialog, and the response handler gives up
 * both. The clipboard read works in the same way, with the callback itself on the heap.
 */
#include "app/shell/file_dialogs.h"

#include <cctype>
#include <vector>

#include "app/shell/gobject_ptr.h"
#include "app/shell/shell_texts.h"

namespace vyk::app::shell {

namespace {

// "txt" as the pattern "*.[tT][xX][tT]": GTK's patterns are case-sensitive, file names are not
// always lower case.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    // std::isalpha, tolower and toupper are undefined for a negative char, which a UTF-8 byte can
    // be, hence the unsigned value.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Not a plain extension; leave it out rather than widen the filter.
      return {};
    } else {
      // Digits and the like have no case and stand as they are: "mp3" becomes "*.[mM][pP]3".
      pattern += c;
    }
  }
  return pattern;
}

struct Filter {
  std::string name;
  std::vector<std::string> patterns;
};

// What a page asks of a file dialog, read with every field's type checked.
struct DialogOptions {
  std::vector<Filter> filters;
  std::string default_path;
  std::string default_name;
};

// Absent or null filters, names and extensions count as not given; a wrong type anywhere in the
// list fails the whole request instead of dropping one entry.
Result<std::vector<Filter>, std::string> read_filters(const nlohmann::json& options) {
  std::vector<Filter> out;
  auto filters = options.find("filters");
  if (filters == options.end() || filters->is_null()) return out;
  if (!filters->is_array()) return std::string(texts::kBadFilters);
  for (const auto& f : *filters) {
    if (!f.is_object()) return std::string(texts::kBadFilters);
    Filter filter;
    if (auto name = f.find("name"); name != f.end() && !name->is_null()) {
      if (!name->is_string()) return std::string(texts::kBadFilters);
      filter.name = name->get<std::string>();
    }
    if (auto exts = f.find("extensions"); exts != f.end() && !exts->is_null()) {
      if (!exts->is_array()) return std::string(texts::kBadFilters);
      for (const auto& e : *exts) {
        if (!e.is_string()) return std::string(texts::kBadFilters);
        std::string pattern = any_case_pattern(e.get<std::string>());
        // any_case_pattern answers an empty string for an extension with wildcard characters, so
        // ["png", "*"] yields the png pattern alone.
        if (!pattern.empty()) filter.patterns.push_back(std::move(pattern));
      }
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// A text option; empty when absent or null.
Result<std::optional<std::string>, std::string> text_option(const nlohmann::json& options,
                                                            const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return texts::bad_dialog_option(key);
  return std::optional<std::string>(it->get<std::string>());
}

Result<DialogOptions, std::string> read_dialog_options(const nlohmann::json& options) {
  if (!options.is_object()) return std::string("file dialog options must be an object");
  DialogOptions out;
  out.filters = VYK_TRY(read_filters(options));
  out.default_path = VYK_TRY(text_option(options, "defaultPath")).value_or("");
  out.default_name = VYK_TRY(text_option(options, "defaultName")).value_or("");
  return out;
}

void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    if (!f.name.empty()) gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Lives on the heap from just before the dialog is shown until on_response deletes it; `dialog` is
// the reference that gtk_file_chooser_native_new gave to its caller.
struct Pending {
  GtkFileChooserNative* dialog;
  DialogDone done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Stays null for a cancel or a closed dialog, and also when the accepted choice has no local
  // path.
  nlohmann::json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (path) result = std::string(path.get());
  }
  // The callback is moved out and called last, once the dialog's reference and the record are
  // gone: it may open another dialog, and nothing here is touched after it.
  auto done = std::move(pending->done);
  g_object_unref(pending->dialog);
  delete pending;
  done(std::move(result));
}

}  // namespace

void run_file_dialog(GtkWindow* parent, const std::string& kind, const nlohmann::json& options,
                     DialogDone done) {
  GtkFileChooserAction action;
  const char* accept;
  if (kind == "openFile") {
    action = GTK_FILE_CHOOSER_ACTION_OPEN;
    accept = "_Open";
  } else if (kind == "pickFolder") {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
  } else if (kind == "saveFile") {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
  } else {
    done(texts::unknown_file_dialog(kind));
    return;
  }
  auto read = read_dialog_options(options);
  if (!read.ok()) {
    done(std::move(read).error());
    return;
  }
  const DialogOptions& asked = *read;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, action, accept, "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Only a folder pick uses the start folder, and only the file kinds take filters; options meant
  // for another kind are still type-checked but have no effect.
  if (kind == "pickFolder") {
    if (!asked.default_path.empty()) {
      gtk_file_chooser_set_current_folder(chooser, asked.default_path.c_str());
    }
  } else {
    add_filters(chooser, asked.filters);
  }
  // GTK 3 accepts the name of an existing file without asking unless it is told to confirm.
  if (kind == "saveFile") {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!asked.default_name.empty()) {
      gtk_file_chooser_set_current_name(chooser, asked.default_name.c_str());
    }
  }
  auto* pending = new Pending{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void read_clipboard_text(std::function<void(std::optional<std::string>)> done) {
  using Done = std::function<void(std::optional<std::string>)>;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        // Takes back the callback allocated below, so it is freed after its one call, also when
        // there is no text or the callback throws.
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        (*done)(text == nullptr ? std::nullopt : std::optional<std::string>(text));
      },
      new Done(std::move(done)));
}

}  // namespace vyk::app::shell
