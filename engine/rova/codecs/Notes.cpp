// What the codecs left out of a file they read, for the log.
#include <cstdio>
#include <mutex>

#include "rova/codecs/Codecs.h"

namespace rova::codecs {

namespace {
std::mutex gNoteMutex;
std::function<void(const std::string&)> gNoteHandler;
}  // namespace

void setNoteHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(gNoteMutex);
  gNoteHandler = std::move(handler);
}

namespace detail {
void note(const std::string& line) {
  std::lock_guard lock(gNoteMutex);
  if (gNoteHandler)
    gNoteHandler(line);
  else
    std::fprintf(stderr, "rova: %s\n", line.c_str());
}
}  // namespace detail

}  // namespace rova::codecs
