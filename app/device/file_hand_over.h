// Gives a finished file (the log archive) to the user. The desktop's file
// manager shows it selected in its folder; where none answers (a desktop
// without one, or a sandbox), the user is asked where to keep a copy, through
// the save dialog (portal-aware). The technical reason for taking the second
// way, or for a failure, goes to the log; what the learner reads is a
// sentence of ours, never a D-Bus error name.
//
//   FileHandOver handOver(showInFileManager, *services.saveDialog,
//                         {N_("Save Logs"), "logs.zip"});
//   co_await handOver.handOver(archive);
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "toolkit/async/task.h"

namespace lumbra {

class SaveDialog;

class FileHandOver {
 public:
  // Shows the file in the file manager; throws when none answers.
  using ShowFile = std::function<async::Task<void>(std::filesystem::path file)>;

  struct Texts {
    std::string dialogTitle;  // an English text of ours, marked with N_
    std::string defaultName;  // the name the dialog suggests
  };

  // The learner's sentence when the copy could not be written (marked for translation).
  static const char* const kSaveFailedText;

  // `dialog` outlives this object.
  FileHandOver(ShowFile show, SaveDialog& dialog, Texts texts);

  // Returns once the file is shown, or saved where the user chose, or the
  // user closed the dialog without choosing (the choice is theirs, not a
  // failure). The copy keeps the file readable by the user only; the
  // original is then removed, as it is when the user chose nothing. Throws
  // kSaveFailedText when the copy cannot be written.
  async::Task<void> handOver(std::filesystem::path file);

 private:
  ShowFile m_show;
  SaveDialog& m_dialog;
  Texts m_texts;
};

}  // namespace lumbra
