#include "app/shell/file_dialogs.h"

#include <cctype>

#include "app/shell/gobject_ptr.h"

namespace vyk::app::shell {

namespace {

// "txt" as the pattern "*.[tT][xX][tT]": GTK's patterns are case-sensitive, file names are not
// always lower case.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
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
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (auto name = f.find("name"); name != f.end() && name->is_string()) {
      gtk_file_filter_set_name(filter, name->get<std::string>().c_str());
    }
    if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
      for (const auto& e : *exts) {
        if (!e.is_string()) continue;
        const std::string pattern = any_case_pattern(e.get<std::string>());
        if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

std::string text_option(const nlohmann::json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct Pending {
  GtkFileChooserNative* dialog;
  DialogDone done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  nlohmann::json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (path) result = std::string(path.get());
  }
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
    done(std::string("unknown file dialog: ") + kind);
    return;
  }
  if (!options.is_object()) {
    done(std::string("file dialog options must be an object"));
    return;
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, action, accept, "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (kind == "pickFolder") {
    const std::string start = text_option(options, "defaultPath");
    if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
  } else {
    add_filters(chooser, options);
  }
  if (kind == "saveFile") {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const std::string name = text_option(options, "defaultName");
    if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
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
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        (*done)(text == nullptr ? std::nullopt : std::optional<std::string>(text));
      },
      new Done(std::move(done)));
}

}  // namespace vyk::app::shell
