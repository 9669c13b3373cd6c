/*
 * Builds GTK dialogs for a DialogRequest and reports the user's answer through a Done callback
 * from the dialog's response signal. Message dialogs are modal GtkMessageDialogs with an OK
 * button, plus a cancel button for every kind except message, and they answer true only for OK.
 * File dialogs use a native file chooser set up to open files, select a folder or save, and they
 * answer with one path, a list of paths, or null. The callback is moved to the heap and owned by
 * the signal connection, which deletes it when the dialog is released.
 */
#include "dialogs.hpp"

#include <filesystem>

namespace webshell::gtk {

void show_message_dialog(GtkWindow* parent, const DialogRequest& request, Done done) {
    // Any level other than "error" or "warning" is shown as information.
    auto type = request.level == "error" ? GTK_MESSAGE_ERROR
                : request.level == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    bool two_buttons = request.kind != DialogRequest::Kind::message;
    auto* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                          GTK_BUTTONS_NONE, "%s", request.message.c_str());
    if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    bool ask = request.kind == DialogRequest::Kind::ask;
    if (two_buttons) {
        // Labels default by kind: ask gets No/Yes, the other two-button kinds get Cancel/OK, and a
        // plain message gets only OK.
        auto cancel = !request.cancel_label.empty() ? request.cancel_label : ask ? "No" : "Cancel";
        gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
    }
    auto ok = !request.ok_label.empty() ? request.ok_label : ask ? "Yes" : "OK";
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok.c_str(), GTK_RESPONSE_OK);
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                              (*static_cast<Done*>(data))(response == GTK_RESPONSE_OK);
                              // The dialog is destroyed after done runs, which releases the
                              // closure and frees the heap copy of Done.
                              gtk_widget_destroy(GTK_WIDGET(d));
                          }),
                          new Done(std::move(done)), +[](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
                          GConnectFlags(0));
    gtk_widget_show_all(dialog);
}

void show_file_dialog(GtkWindow* parent, const DialogRequest& request, Done done) {
    bool save = request.kind == DialogRequest::Kind::save;
    // Save ignores the directory flag; otherwise directory chooses a folder chooser.
    auto action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                  : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    auto* chooser = gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(), parent,
                                                action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // Multiple selection stays off for save even when it is requested.
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple && !save);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!request.default_path.empty()) {
        std::filesystem::path path(request.default_path);
        // For save, a default path with a file name is split into a starting folder and a proposed
        // name, so /home/u/report.pdf opens in /home/u with report.pdf filled in. Any other
        // default path is used as the folder.
        if (save && path.has_filename()) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path.parent_path().c_str());
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), path.filename().c_str());
        } else {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path.c_str());
        }
    }
    for (const auto& [name, extensions] : request.filters) {
        auto* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, name.c_str());
        // Extensions become glob patterns, so "png" gives "*.png".
        for (const auto& ext : extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    bool multiple = request.multiple && !save;
    // Pending carries the callback and the multiple flag into the response handler, which has no
    // captures.
    struct Pending {
        Done done;
        bool multiple;
    };
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            nlohmann::json answer = nullptr;
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                nlohmann::json paths = nlohmann::json::array();
                for (GSList* f = files; f; f = f->next) paths.push_back(static_cast<char*>(f->data));
                g_slist_free_full(files, g_free);
                // With multiple, the answer is the whole list; otherwise it is the first path, or
                // null if the list is empty. Any response other than ACCEPT leaves the answer
                // null.
                answer = pending->multiple ? paths : paths.empty() ? nlohmann::json(nullptr) : paths.front();
            }
            pending->done(std::move(answer));
            // Drops the reference taken at creation. When the chooser is finalised its handlers
            // are disconnected, and that deletes Pending.
            g_object_unref(d);
        }),
        new Pending{std::move(done), multiple}, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace webshell::gtk
