#include "platform/linux/engine_heap_linux.h"

#include <dlfcn.h>

#include <thread>

namespace tallyden::platform {

namespace {

using Call = void (*)();

// The engine's library is linked, so its symbols are already in the global
// scope; the names are the C++ ones of WTF::fastDisableScavenger() and
// WTF::releaseFastMallocFreeMemory().
bool call(const char* name) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym's contract
  const auto function = reinterpret_cast<Call>(dlsym(RTLD_DEFAULT, name));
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
