/*
 * Two ways to produce an OpenPanelAnswer. The GTK path builds a native chooser, returns at once
 * and answers later from the response signal, where the chooser and the stored reply are both
 * released. The script path answers immediately from a JSON file, moving one entry on with each
 * call. In both, an answer with neither paths nor error means the panel was cancelled.
 */
#include "platform/host/open_panel.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace chordova::platform {

std::string extension_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    // The cctype functions are undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // In brackets a wildcard stands for itself: "a*b" gives "*.[aA][*][bB]", which does not
      // match "axb".
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void show_gtk_open_panel(GtkWindow* parent, OpenPanelRequest request, OpenPanelReply reply) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title.c_str(), parent,
      request.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  if (!request.folders && !request.extensions.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string name;
    for (const std::string& extension : request.extensions) {
      if (extension.empty()) continue;
      gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
      // The filter's visible label: "gp5" and "gpx" give ".gp5, .gpx".
      name += (name.empty() ? "." : ", .") + extension;
    }
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the filter
  }

  // The reply must outlive this function, so it moves to the heap and the response handler deletes
  // it.
  auto* pending = new OpenPanelReply(std::move(reply));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* pending = static_cast<OpenPanelReply*>(data);
                     OpenPanelAnswer answer;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The caller owns both the list and its files, hence the full free below.
                       GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
                       for (GSList* at = files; at; at = at->next) {
                         char* path = g_file_get_path(G_FILE(at->data));
                         // A file without a local path gives null and is left out.
                         if (path) answer.paths.emplace_back(path);
                         g_free(path);
                       }
                       g_slist_free_full(files, g_object_unref);
                     } else if (response != GTK_RESPONSE_CANCEL && response != GTK_RESPONSE_DELETE_EVENT) {
                       // Cancelling or closing the dialog is not an error and leaves the answer
                       // empty; any other response is reported with its number.
                       answer.error = "the open panel could not be shown (" + std::to_string(response) + ")";
                     }
                     (*pending)(std::move(answer));
                     delete pending;
                     // Drops the reference taken at creation, which kept the chooser alive while
                     // it was shown.
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Reads the file afresh on each call; only the position is kept between calls.
OpenPanelAnswer ChooserScript::next() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return {{}, "the chooser script " + file_.string() + " cannot be read"};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions turned off, a syntax error yields a discarded value, tested next.
  auto script = nlohmann::json::parse(text, nullptr, false);
  if (script.is_discarded() || !script.is_array()) return {{}, "the chooser script is not a JSON list"};
  if (used_ >= script.size()) return {};
  // The position moves before the entry is checked, so a malformed entry fails one panel and the
  // next call goes on after it.
  const nlohmann::json& entry = script[used_++];
  if (entry.is_string()) return {{}, entry.get<std::string>()};
  OpenPanelAnswer answer;
  if (!entry.is_array()) return {{}, "a chooser script entry is neither a list nor a text"};
  for (const auto& path : entry) {
    // One bad path fails the whole entry, and the paths gathered so far are not returned.
    if (!path.is_string()) return {{}, "a chooser script entry holds a path that is not a text"};
    answer.paths.push_back(path.get<std::string>());
  }
  return answer;
}

}  // namespace chordova::platform
