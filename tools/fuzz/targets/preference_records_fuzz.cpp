// The preference records as found on the machine (written by an older or newer
// build, or edited by hand): any stored text loads as valid preferences, and
// the record each store writes back is valid and reads back the same.
//
// Input: byte 0 picks the store whose key gets the rest as its record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/local_storage.h"
#include "runtime/log.h"
#include "tracker/preference_stores.h"

namespace {

using namespace tallyden;

// A folder that cannot exist (below a file): values live in memory.
const std::filesystem::path kNoFolder = "/dev/null/tallyden-fuzz";

template <typename Store>
void round_trip(LocalStorage& storage, const Store& store) {
  const std::string written = store.record();
  storage.setItem(store.key(), written);
  const Store again(storage);
  if (again.record() != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ScopedLogCapture quiet;
  LocalStorage storage(kNoFolder);
  const std::string record(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      storage.setItem(kThemeStoreKey, record);
      ThemeStore theme(storage);
      if (theme.theme() != "light" && theme.theme() != "dark") __builtin_trap();
      round_trip(storage, theme);
      theme.toggle();
      round_trip(storage, theme);
      break;
    }
    case 1: {
      storage.setItem(kPreferencesStoreKey, record);
      const PreferencesStore preferences(storage);
      round_trip(storage, preferences);
      break;
    }
    default: {
      storage.setItem(kIdleStoreKey, record);
      IdleStore idle(storage);
      if (idle.thresholdMinutes() < IdleStore::kMinThresholdMinutes ||
          idle.thresholdMinutes() > IdleStore::kMaxThresholdMinutes) {
        __builtin_trap();
      }
      round_trip(storage, idle);
      break;
    }
  }
  return 0;
}
