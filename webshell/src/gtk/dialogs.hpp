#pragma once
// Native dialogs: a message with one or two buttons, and file choosers.

#include <gtk/gtk.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "webshell/backend.hpp"

namespace webshell::gtk {

using Done = std::function<void(nlohmann::json)>;

// `done` gets true when the dialog was accepted, false otherwise.
void show_message_dialog(GtkWindow* parent, const DialogRequest& request, Done done);
// `done` gets the chosen path, the list of paths, or null when cancelled.
void show_file_dialog(GtkWindow* parent, const DialogRequest& request, Done done);

}  // namespace webshell::gtk
