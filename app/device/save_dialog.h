// Asking the user where to save a file. The product shows the desktop's save
// dialog (portal-aware); tests hand in a fake. The default name is handed to
// the dialog as data and never interpreted.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "toolkit/async/task.h"

namespace lumbra {

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // The chosen absolute path, or absent when the user cancelled. `title` is
  // an English text of ours (marked with N_), shown in the user's language.
  virtual async::Task<std::optional<std::string>> choose(std::string title, std::string defaultName) = 0;
};

// The desktop's save dialog (GtkFileChooserNative, portal-aware), parented
// to the application's active window.
std::unique_ptr<SaveDialog> makeDesktopSaveDialog();

}  // namespace lumbra
