// The desktop's keyring, for records that hold secrets (the sign-in session's
// tokens): items found by a set of attributes, each with a label people see in
// their keyring manager. Linux speaks the Secret Service (GNOME Keyring,
// KWallet, KeePassXC) through libsecret, opened on first use; Windows has none
// here (its records are protected with DPAPI instead, record_protection.h).
//
// Every call answers on the loop thread and never blocks it: unlocking a
// locked keyring may ask the user, and the awaiting coroutine waits for them.
//
//   std::unique_ptr<SecretStore> keyring = system_secret_store();
//   SecretLookup found = co_await keyring->lookup({{"project", ref}});
//   switch (found.status) { case SecretStatus::kFound: use(found.value); ... }
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/task.h"

namespace tallyden {

// What the keyring said.
enum class SecretStatus {
  kDone,         // stored or cleared
  kFound,        // lookup: the item and its secret
  kAbsent,       // lookup: no such item
  kDenied,       // the keyring is locked and was not unlocked (the user declined), or it refused
  kUnavailable,  // no Secret Service answers (no session bus, no keyring daemon)
};

// Attribute name and value pairs that identify one item.
using SecretAttributes = std::vector<std::pair<std::string, std::string>>;

struct SecretLookup {
  SecretStatus status = SecretStatus::kAbsent;
  std::string value;   // the secret, with kFound
  std::string reason;  // why, with kDenied and kUnavailable; never holds the secret
};

struct SecretWrite {
  SecretStatus status = SecretStatus::kDone;
  std::string reason;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The item's secret. kFound, kAbsent, kDenied or kUnavailable.
  virtual Task<SecretLookup> lookup(SecretAttributes attributes) = 0;
  // Creates or replaces the item in the default keyring. kDone, kDenied or
  // kUnavailable.
  virtual Task<SecretWrite> store(SecretAttributes attributes, std::string label,
                                  std::string secret) = 0;
  // Removes the item; a missing one is kDone. kDone, kDenied or kUnavailable.
  virtual Task<SecretWrite> clear(SecretAttributes attributes) = 0;
};

// The platform's keyring, or null where the platform keeps secrets otherwise.
// Creating it costs nothing: the library and the bus are opened on first use.
[[nodiscard]] std::unique_ptr<SecretStore> system_secret_store();

}  // namespace tallyden
