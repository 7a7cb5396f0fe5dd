#include "Ombrel/Classes/Application/Menus/QVMenuShortcuts.h"

#include "Ombrel/Classes/Application/Menus/QVMenuController.h"

const std::vector<QVMenuShortcut>& QVMenuShortcuts::table() {
  static const std::vector<QVMenuShortcut> shortcuts = {
      {QVMenuTagOpenFiles, QKeySequence::Open, "Ctrl+O"},
      {QVMenuTagImportMore, QKeySequence::Open, "Ctrl+O"},  // shown instead of "Open Photos..." once photos are open
      {QVMenuTagStartOver, QKeySequence::New, "Ctrl+N"},
      {QVMenuTagExportPhotos, QKeySequence::SaveAs, "Ctrl+Shift+S"},
      {QVMenuTagSelectAll, QKeySequence::SelectAll, "Ctrl+A"},
      {QVMenuTagCloseWindow, QKeySequence::Close, "Ctrl+W"},
      {QVMenuTagFullScreen, QKeySequence::FullScreen, "F11"},
      {QVMenuTagQuit, QKeySequence::Quit, "Ctrl+Q"},
      {QVMenuTagHelp, QKeySequence::HelpContents, "F1"},
      // The host application's commands in plug-in mode: applying hands the results back, as saving
      // does; cancelling is the desktop's Cancel (Escape), never Save's key.
      {QVMenuTagApply, QKeySequence::Save, "Ctrl+S"},
      {QVMenuTagCancel, QKeySequence::Cancel, "Esc"},
  };
  return shortcuts;
}

QList<QKeySequence> QVMenuShortcuts::keysForTag(int64_t tag) {
  for (const QVMenuShortcut& entry : table()) {
    if (entry.tag != tag) continue;
    QList<QKeySequence> keys = QKeySequence::keyBindings(entry.key);
    auto add = [&keys](const QKeySequence& sequence) {
      if (!sequence.isEmpty() && !keys.contains(sequence)) keys.append(sequence);
    };
    add(QKeySequence(QString::fromLatin1(entry.desktopKey)));
    // Exporting is this program's saving: Save's key (Control+S) and Control+E, the export key of
    // the desktop's image programs, export too.
    if (tag == QVMenuTagExportPhotos) {
      for (const QKeySequence& save : QKeySequence::keyBindings(QKeySequence::Save)) add(save);
      add(QKeySequence(QStringLiteral("Ctrl+S")));
      add(QKeySequence(QStringLiteral("Ctrl+E")));
    }
    return keys;
  }
  return {};
}
