#include "QVAppKit/QVDisplayCheck.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// A message of Qt's held back while the application object is made, with the parts of its context
// that outlive the call.
struct Held {
  QtMsgType type;
  std::string category, file, function;
  int line;
  QString message;
};

struct State {
  bool active = false;
  bool started = false;  // between `done` and the end of the StartUp (main's return)
  std::string program;
  int status = 1;
  QtMessageHandler previous = nullptr;
  std::vector<Held> held;
};

State& state() {
  static State s;
  return s;
}

void startUpHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  State& s = state();
  if (type != QtFatalMsg) {
    s.held.push_back({type, context.category ? context.category : "", context.file ? context.file : "",
                      context.function ? context.function : "", context.line, message});
    return;
  }
  std::vector<std::string> said;
  for (const Held& m : s.held) said.push_back(m.message.toStdString());
  const std::string line = s.program + ": " + QVDisplayCheck::reason(said) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(nullptr);
  std::_Exit(s.status);
}

// Qt ends a process whose display went away (the X server ended) with exit(1) from inside the event
// loop, while other threads still work: tearing down the objects they use then crashes ("pure virtual
// method called") or waits for ever. An exit that does not come from main's return ends the process
// at once with its status; what must be told first (a plug-in's host) registers its own handler
// later, which runs before this one.
void endAtOnce(int status, void*) {
  if (!state().started) return;
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

namespace QVDisplayCheck {

bool environmentNamesDisplay() {
  return variable("QT_QPA_PLATFORM") || variable("DISPLAY") || variable("WAYLAND_DISPLAY");
}

std::string reason(const std::vector<std::string>& platformSaid) {
  if (!environmentNamesDisplay()) return "no display to show windows on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  std::string named;
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const char* value = variable(name)) named += std::string(named.empty() ? "" : ", ") + name + "=" + value;
  }
  // The platform's own first word on it, unless it only says that a display was not reached (or
  // is the toolkit's general line about a plug-in it found but could not load).
  for (const std::string& message : platformSaid) {
    if (message.find("could not connect to display") != std::string::npos ||
        message.find("wl_display") != std::string::npos)
      break;
    if (message.empty() || message.find("even though it was found") != std::string::npos) continue;
    return "the display platform could not be started (" + named + "): " + message;
  }
  return "no display could be reached (" + named + ")";
}

StartUp::StartUp(std::string program, int status) {
  State& s = state();
  s.active = true;
  s.program = std::move(program);
  s.status = status;
  s.held.clear();
  s.previous = qInstallMessageHandler(startUpHandler);
}

StartUp::~StartUp() {
  done();
  state().started = false;
}

void StartUp::done() {
  State& s = state();
  if (!s.active) return;
  s.active = false;
  static const bool registered = ::on_exit(endAtOnce, nullptr) == 0;
  s.started = registered;
  qInstallMessageHandler(s.previous);
  std::vector<Held> held;
  held.swap(s.held);
  for (const Held& m : held) {
    const QMessageLogContext context(m.file.c_str(), m.line, m.function.c_str(), m.category.c_str());
    qt_message_output(m.type, context, m.message);
  }
}

}  // namespace QVDisplayCheck
