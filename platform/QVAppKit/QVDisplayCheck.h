#pragma once
// A program's start without a display. Qt ends a process that cannot reach a display (or start its
// platform plug-in) with an abort (status 134) and a hint to reinstall; our programs say in one line
// that there is no display, and end with a status of their own.
//
//   QVDisplayCheck::StartUp startUp("Solvane", 1);   // before the application object
//   QVApplication app(argc, argv);
//   startUp.done();                                   // once it is made
//
// Qt's own messages while the application object is made are held back and passed on by `done`, so
// a start that fails prints that one line only. From `done` until the StartUp ends (main returns), an
// exit from elsewhere (Qt's when the display goes away) ends the process at once with its status,
// without tearing down what other threads still use. Compiled into programs that link none of the
// toolkit (the launcher): Qt Core only.
//
// Main thread only; one start-up at a time.
#include <string>
#include <vector>

namespace QVDisplayCheck {

// The environment names a platform (QT_QPA_PLATFORM) or a display (DISPLAY, WAYLAND_DISPLAY) that
// Qt could start on. Without one (a login over SSH, a service) no window can be shown.
bool environmentNamesDisplay();
// Why no display could be had, for the one line: no display named; the one named and not reached;
// or, when the platform said why it could not start (`platformSaid`: its messages in order, such as
// a platform plug-in that does not exist), that reason in its own words.
std::string reason(const std::vector<std::string>& platformSaid = {});

class StartUp {
 public:
  // `program` starts the line ("Solvane: no display ..."); `status` is the process's exit status then.
  StartUp(std::string program, int status);
  ~StartUp();
  StartUp(const StartUp&) = delete;
  StartUp& operator=(const StartUp&) = delete;
  // The application object is made: Qt's handler back, the messages held meanwhile passed on.
  void done();
};

}  // namespace QVDisplayCheck
