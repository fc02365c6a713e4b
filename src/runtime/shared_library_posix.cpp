/*
 * Opens a library with dlopen, runs the caller's binding step on it, and keeps the handle open
 * only if every lookup succeeded.
 */
#include <dlfcn.h>

#include "runtime/shared_library.h"

namespace tallyden {

void* SymbolBinder::find(const char* name) {
  void* symbol = dlsym(library_, name);
  // Keeps the pointer itself, not a copy, so the name must outlive the binder.
  if (symbol == nullptr && missing_ == nullptr) missing_ = name;
  return symbol;
}

std::string open_shared_library(const char* soname,
                                const std::function<void(SymbolBinder&)>& bind) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return why != nullptr ? std::string(why) : std::string(soname) + " could not be loaded";
  }
  SymbolBinder binder(library);
  bind(binder);
  if (binder.missing() == nullptr) return {};
  std::string error = std::string(soname) + " lacks " + binder.missing();
  dlclose(library);
  return error;
}

}  // namespace tallyden
