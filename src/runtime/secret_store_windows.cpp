#include "runtime/secret_store.h"

namespace tallyden {

// Windows keeps secrets in the profile, protected with DPAPI
// (record_protection_windows.cpp): no keyring to speak to.
std::unique_ptr<SecretStore> system_secret_store() {
  return nullptr;
}

}  // namespace tallyden
