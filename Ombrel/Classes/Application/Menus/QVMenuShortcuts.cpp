#include "Ombrel/Classes/Application/Menus/QVMenuShortcuts.h"

#include "Ombrel/Classes/Application/Menus/QVMenuController.h"

const std::vector<QVMenuShortcut>& QVMenuShortcuts::table() {
  static const std::vector<QVMenuShortcut> shortcuts = {
      {QVMenuTagOpenFiles, QKeySequence::Open},
      {QVMenuTagImportMore, QKeySequence::Open},  // shown instead of "Open Photos..." once photos are open
      {QVMenuTagStartOver, QKeySequence::New},
      {QVMenuTagExportPhotos, QKeySequence::SaveAs},
      {QVMenuTagSelectAll, QKeySequence::SelectAll},
      {QVMenuTagCloseWindow, QKeySequence::Close},
      {QVMenuTagFullScreen, QKeySequence::FullScreen},
      {QVMenuTagQuit, QKeySequence::Quit},
      {QVMenuTagHelp, QKeySequence::HelpContents},
      // The host application's commands in plug-in mode: applying hands the results back, as saving
      // does; cancelling is the desktop's Cancel (Escape), never Save's key.
      {QVMenuTagApply, QKeySequence::Save},
      {QVMenuTagCancel, QKeySequence::Cancel},
  };
  return shortcuts;
}

QList<QKeySequence> QVMenuShortcuts::keysForTag(int64_t tag) {
  for (const QVMenuShortcut& entry : table()) {
    if (entry.tag != tag) continue;
    QList<QKeySequence> keys = QKeySequence::keyBindings(entry.key);
    // Exporting is this program's saving: Save's key (Control+S) and Control+E, the export key of
    // the desktop's image programs, export too. F11 is the full-screen key of every Linux desktop,
    // whatever the platform theme binds.
    auto add = [&keys](const QKeySequence& sequence) {
      if (!sequence.isEmpty() && !keys.contains(sequence)) keys.append(sequence);
    };
    if (tag == QVMenuTagExportPhotos) {
      for (const QKeySequence& save : QKeySequence::keyBindings(QKeySequence::Save)) add(save);
      add(QKeySequence(Qt::CTRL | Qt::Key_E));
    }
    if (tag == QVMenuTagFullScreen) add(QKeySequence(Qt::Key_F11));
    return keys;
  }
  return {};
}
