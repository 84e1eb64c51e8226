/*
 * Shows the desktop's save chooser and turns its response signal into a task that gives the chosen
 * path. choose sets up the dialog, connects a handler that resolves a Completer, shows the dialog
 * and then waits on its own copy of that Completer.
 */
#include "app/device/save_dialog.h"

#include <gtk/gtk.h>

#include "base/i18n.h"
#include "base/platform_dirs.h"
#include "toolkit/async/completer.h"
#include "toolkit/gobject/gref.h"

namespace lumbra {

namespace {

// GTK marks the file chooser calls as deprecated, so the warnings are silenced around this class
// only.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class GtkSaveDialog final : public SaveDialog {
 public:
  async::Task<std::optional<std::string>> choose(std::string title, std::string defaultName) override {
    // Stays null when there is no GTK application or no active window; the dialog then has no
    // parent.
    GtkWindow* parent = nullptr;
    if (auto* app = g_application_get_default(); app && GTK_IS_APPLICATION(app))
      parent = gtk_application_get_active_window(GTK_APPLICATION(app));
    // This reference sits in the coroutine frame and so keeps the dialog alive during the wait.
    auto dialog = gobject::GRef<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        translate(title.c_str()), parent, GTK_FILE_CHOOSER_ACTION_SAVE, _("_Save"), _("_Cancel")));
    auto* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_file_chooser_set_current_name(chooser, defaultName.c_str());
    auto downloads = gobject::GRef<GFile>::adopt(g_file_new_for_path(downloadsDir().c_str()));
    gtk_file_chooser_set_current_folder(chooser, downloads.get(), nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);

    // The heap copy belongs to the signal connection, whose destroy notify deletes it. The
    // coroutine waits on a separate copy, so it does not depend on when that happens.
    auto* done = new async::Completer<std::optional<std::string>>();
    async::Completer<std::optional<std::string>> waiter = *done;
    g_signal_connect_data(
        dialog.get(), "response", G_CALLBACK(+[](GtkNativeDialog* native, int response, gpointer data) {
          auto* completer = static_cast<async::Completer<std::optional<std::string>>*>(data);
          std::optional<std::string> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            auto file = gobject::GRef<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native)));
            if (file) {
              gchar* path = g_file_get_path(file.get());
              // A file without a local path gives null here and counts as no choice.
              if (path) chosen = path;
              g_free(path);
            }
          }
          completer->resolve(std::move(chosen));
        }),
        done, [](gpointer data, GClosure*) { delete static_cast<async::Completer<std::optional<std::string>>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.get()));
    auto result = co_await waiter.wait();
    co_return result;
  }
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

std::unique_ptr<SaveDialog> makeDesktopSaveDialog() { return std::make_unique<GtkSaveDialog>(); }

}  // namespace lumbra
