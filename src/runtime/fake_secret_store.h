// A keyring in memory for unit tests: items by attributes, and a state the
// test sets to play a locked keyring whose prompt the user dismisses, or a
// desktop with no keyring at all.
//
//   FakeSecretStore keyring;
//   keyring.state = FakeSecretStore::State::kLockedDeclined;
//   SecretLookup found = co_await keyring.lookup({{"project", "abcd"}});  // kDenied
#pragma once

#include <map>
#include <string>

#include "runtime/secret_store.h"

namespace tallyden {

class FakeSecretStore final : public SecretStore {
 public:
  enum class State {
    kOpen,            // unlocked (or unlocked when asked)
    kLockedDeclined,  // locked, and every unlock prompt is dismissed
    kNoService,       // no Secret Service on the bus
  };

  struct Item {
    std::string label;
    std::string secret;
  };

  Task<SecretLookup> lookup(SecretAttributes attributes) override;
  Task<SecretWrite> store(SecretAttributes attributes, std::string label,
                          std::string secret) override;
  Task<SecretWrite> clear(SecretAttributes attributes) override;

  State state = State::kOpen;
  // What the keyring holds, by attributes; tests may fill and read it.
  std::map<SecretAttributes, Item> items;
  // How many calls reached the store.
  int calls = 0;
};

}  // namespace tallyden
