/*
 * Runs the page's native dialogs and its reveal-in-folder operation with GTK, answering through a
 * Reply of success and JSON text. Message, ask and confirm dialogs answer true or false; file
 * choosers answer null, a path or an array of paths. Each dialog is shown and run_dialog returns
 * at once, with its Reply held in a heap DialogReply passed as signal data. The response handler
 * takes that back, disconnects itself, hides the dialog and leaves its destruction to an idle
 * callback.
 */
#include "shell/dialogs.hpp"

#include <fmt/format.h>

#include <cctype>
#include <memory>

namespace corvane::shell {

namespace {

// A missing key or a non-string value gives an empty string, which callers treat as absent, as
// with title and defaultPath.
std::string text_of(const json::Json& args, const char* key) {
  return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

struct DialogReply {
  Reply reply;
  bool multiple = false;
};

// A dialog answers while GTK still hands it the event that answered it (Enter in the file
// chooser's location field, say): destroyed there, its widgets would get the rest of that
// event unrealized. Hidden now, it is destroyed once the event is done.
void close_dialog(GtkDialog* d) {
  gtk_widget_hide(GTK_WIDGET(d));
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer w) -> gboolean {
    gtk_widget_destroy(GTK_WIDGET(w));
    return G_SOURCE_REMOVE;
  }, d, nullptr);
}

void on_message_response(GtkDialog* d, gint response, gpointer data) {
  // The DialogReply is owned here again and deleted when the handler returns, after reply has run.
  std::unique_ptr<DialogReply> r(static_cast<DialogReply*>(data));
  // The handler is disconnected first, so a later response signal cannot reach the DialogReply
  // freed at the end of this call.
  g_signal_handlers_disconnect_by_data(d, data);
  close_dialog(d);
  // Only Yes and OK answer true; No, Cancel, closing the window or any other response answers
  // false.
  r->reply(true, response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK ? "true" : "false");
}

void on_file_response(GtkDialog* d, gint response, gpointer data) {
  std::unique_ptr<DialogReply> r(static_cast<DialogReply*>(data));
  json::Json out(nullptr);
  // Any response but accept, such as Cancel or closing the window, answers JSON null.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
    if (r->multiple) {
      out = json::Json::array();
      // With multiple, the answer is always an array, even an empty one; otherwise it is the first
      // filename, or null when there is none.
      for (GSList* f = files; f; f = f->next) out.push_back(static_cast<char*>(f->data));
    } else if (files) {
      out = static_cast<char*>(files->data);
    }
    // The filenames are copied into the JSON, so the list and its strings can be freed here.
    g_slist_free_full(files, g_free);
  }
  g_signal_handlers_disconnect_by_data(d, data);
  close_dialog(d);
  r->reply(true, json::dump(out));
}

// A key typed into the file chooser's list opens its location field and moves the focus
// there; the field is realized only when next drawn, so the rest of that key (its release,
// or the keys typed right after) would reach a widget that cannot take them yet. Realized
// first, it takes them.
gboolean realize_focus_for_key(GtkWidget* dialog, GdkEvent*, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  // Only a visible focus widget that is not yet realized gets realized; returning FALSE lets the
  // key go on to its usual handlers.
  if (focus && !gtk_widget_get_realized(focus) && gtk_widget_get_visible(focus)) gtk_widget_realize(focus);
  return FALSE;
}

// "*.pdf" matching either case, as users name files.
std::string any_case_pattern(const std::string& ext) {
  // For example, "pdf" becomes "*.[pP][dD][fF]", and a '*' in the extension becomes "[*]" so that
  // it matches only itself.
  std::string p = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[') {
      p += '[';
      p += static_cast<char>(c);
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

}  // namespace

void run_dialog(GtkWindow* parent, const std::string& kind, const json::Json& args, Reply reply) {
  const std::string title = text_of(args, "title");
  if (kind == "message" || kind == "ask" || kind == "confirm") {
    const std::string k = text_of(args, "kind");
    // The page's "kind" argument chooses the icon: warning or error takes precedence, otherwise
    // message shows info and ask or confirm shows a question.
    GtkMessageType type = k == "warning" ? GTK_MESSAGE_WARNING : k == "error" ? GTK_MESSAGE_ERROR
                          : kind == "message" ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION;
    GtkWidget* d = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                          GTK_BUTTONS_NONE, "%s", text_of(args, "message").c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.empty() ? "Corvane" : title.c_str());
    if (kind == "message") {
      gtk_dialog_add_button(GTK_DIALOG(d), "OK", GTK_RESPONSE_OK);
    } else if (kind == "ask") {
      gtk_dialog_add_buttons(GTK_DIALOG(d), "No", GTK_RESPONSE_NO, "Sì", GTK_RESPONSE_YES, nullptr);
      // Enter then answers yes, which the response handler reports as true.
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_YES);
    } else {
      gtk_dialog_add_buttons(GTK_DIALOG(d), "Annulla", GTK_RESPONSE_CANCEL, "OK", GTK_RESPONSE_OK, nullptr);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    }
    g_signal_connect(d, "response", G_CALLBACK(on_message_response), new DialogReply{std::move(reply)});
    gtk_widget_show_all(d);
    return;
  }
  if (kind == "open" || kind == "save") {
    const bool save = kind == "save";
    const bool directory = args.value("directory", false);
    // The multiple option is ignored for save, so a save always answers one path or null.
    const bool multiple = !save && args.value("multiple", false);
    // Save takes precedence over directory, so a folder chooser is only possible when opening.
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* d = gtk_file_chooser_dialog_new(title.empty() ? (save ? "Salva file" : "Apri file") : title.c_str(),
                                               parent, action, "Annulla", GTK_RESPONSE_CANCEL,
                                               save ? "Salva" : "Apri", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (args.contains("filters") && args["filters"].is_array()) {
      for (const auto& f : args["filters"]) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_of(f, "name").c_str());
        if (f.contains("extensions") && f["extensions"].is_array()) {
          for (const auto& e : f["extensions"]) {
            // Non-string extensions are skipped; a filter left with no pattern is still added
            // under its name.
            if (e.is_string()) gtk_file_filter_add_pattern(filter, any_case_pattern(e.get<std::string>()).c_str());
          }
        }
        gtk_file_chooser_add_filter(fc, filter);
      }
    }
    const std::string def = text_of(args, "defaultPath");
    if (!def.empty()) {
      // An existing directory opens the chooser there, whether saving or opening.
      if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(fc, def.c_str());
      } else if (save) {
        // For save, the path is split into a folder and a suggested name; the folder is applied
        // only if it exists, while the name is always applied.
        gchar* dir = g_path_get_dirname(def.c_str());
        gchar* base = g_path_get_basename(def.c_str());
        if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(fc, dir);
        gtk_file_chooser_set_current_name(fc, base);
        g_free(dir);
        g_free(base);
      } else {
        // For open, a path that is not a directory preselects that file.
        gtk_file_chooser_set_filename(fc, def.c_str());
      }
    }
    // The release is handled too, since it can arrive before the newly focused field has been
    // drawn.
    g_signal_connect(d, "key-press-event", G_CALLBACK(realize_focus_for_key), nullptr);
    g_signal_connect(d, "key-release-event", G_CALLBACK(realize_focus_for_key), nullptr);
    // multiple travels in the DialogReply because the response handler reads it there.
    auto* pending = new DialogReply{std::move(reply), multiple};
    g_signal_connect(d, "response", G_CALLBACK(on_file_response), pending);
    gtk_widget_show_all(d);
    return;
  }
  // Any other kind fails with the operation's name, and no dialog is created.
  reply(false, fmt::format("Operazione non permessa: dialog.{}", kind));
}

void reveal_items(GtkWindow* parent, const json::Json& paths, Reply reply) {
  // Each string path reveals its parent folder. The first failure stops the loop, so the earlier
  // folders are already shown and the later ones are never tried.
  for (const auto& p : paths) {
    if (!p.is_string()) continue;
    gchar* dir = g_path_get_dirname(p.get<std::string>().c_str());
    gchar* uri = g_filename_to_uri(dir, nullptr, nullptr);
    GError* err = nullptr;
    // A folder that cannot become a URI fails with an empty message.
    bool ok = uri && gtk_show_uri_on_window(parent, uri, GDK_CURRENT_TIME, &err);
    std::string msg = err ? err->message : "";
    if (err) g_error_free(err);
    g_free(uri);
    g_free(dir);
    if (!ok) {
      reply(false, fmt::format("Impossibile mostrare la cartella di {}: {}", p.get<std::string>(), msg));
      return;
    }
  }
  // Success is answered only after every path is shown; an empty array also answers success.
  reply(true, "null");
}

}  // namespace corvane::shell
