#include "platform/linux/engine_heap_linux.h"

#include <dlfcn.h>

#include <thread>

#include "runtime/shared_library.h"

namespace tallyden::platform {

namespace {

// The engine's library is linked, so its symbols are already in the global
// scope; the names are the C++ ones of WTF::fastDisableScavenger() and
// WTF::releaseFastMallocFreeMemory().
bool call(const char* name) {
  void (*function)() = nullptr;
  SymbolBinder bind(RTLD_DEFAULT);
  bind(name, function);
  if (function == nullptr) return false;
  function();
  return true;
}

}  // namespace

bool stop_engine_heap_scavenger() {
  return call("_ZN3WTF20fastDisableScavengerEv");
}

void stop_engine_heap_scavenger_aside() {
  std::thread([] { (void)stop_engine_heap_scavenger(); }).detach();
}

bool release_engine_heap() {
  return call("_ZN3WTF27releaseFastMallocFreeMemoryEv");
}

}  // namespace tallyden::platform
