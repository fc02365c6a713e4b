/*
 * Plays a keyring over an in-memory map, with `state` deciding which calls fail. Each call is
 * counted before the state is looked at, so refused calls count too.
 */
#include "runtime/fake_secret_store.h"

#include <utility>

namespace tallyden {

Task<SecretLookup> FakeSecretStore::lookup(SecretAttributes attributes) {
  ++calls;
  if (state == State::kNoService)
    co_return SecretLookup{SecretStatus::kUnavailable, {}, "no keyring"};
  // Looked up before the lock is considered: a locked keyring denies only items it holds and
  // reports others as absent.
  const auto it = items.find(attributes);
  if (it == items.end()) co_return SecretLookup{SecretStatus::kAbsent, {}, {}};
  if (state == State::kLockedDeclined) {
    co_return SecretLookup{SecretStatus::kDenied, {}, "the keyring is locked"};
  }
  co_return SecretLookup{SecretStatus::kFound, it->second.secret, {}};
}

Task<SecretWrite> FakeSecretStore::store(SecretAttributes attributes, std::string label,
                                         std::string secret) {
  ++calls;
  if (state == State::kNoService) co_return SecretWrite{SecretStatus::kUnavailable, "no keyring"};
  // Unlike lookup and clear, a locked keyring refuses the write whether or not the item exists.
  if (state == State::kLockedDeclined) {
    co_return SecretWrite{SecretStatus::kDenied, "the keyring is locked"};
  }
  // An item with the same attributes is replaced, label and secret both.
  items[std::move(attributes)] = Item{std::move(label), std::move(secret)};
  co_return SecretWrite{};
}

Task<SecretWrite> FakeSecretStore::clear(SecretAttributes attributes) {
  ++calls;
  if (state == State::kNoService) co_return SecretWrite{SecretStatus::kUnavailable, "no keyring"};
  // Clearing something that is not there needs no unlocking, so it succeeds even when locked.
  if (state == State::kLockedDeclined && items.contains(attributes)) {
    co_return SecretWrite{SecretStatus::kDenied, "the keyring is locked"};
  }
  items.erase(attributes);
  co_return SecretWrite{};
}

}  // namespace tallyden
