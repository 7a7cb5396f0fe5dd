#pragma once
// A shared library loaded when it is first needed rather than with the program, its functions bound
// by name: a program starts without the libraries it may never use (the network's, a rare codec's).
// Never unloaded, so what was bound stays valid for the life of the process.
#include <dlfcn.h>

namespace qv {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // Binds `fn` to the library's function `name`; false (and `fn` null) when there is none.
  template <class Fn>
  bool bind(Fn& fn, const char* name) const {
    fn = handle_ ? reinterpret_cast<Fn>(dlsym(handle_, name)) : nullptr;
    return fn != nullptr;
  }

 private:
  void* handle_;
};

}  // namespace qv
