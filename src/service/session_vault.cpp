#include "service/session_vault.h"

#include <utility>

#include "runtime/local_storage.h"
#include "runtime/log.h"
#include "runtime/record_protection.h"

namespace tallyden {

SessionVault::SessionVault(LocalStorage& storage, std::string storageKey, std::string projectRef,
                           SecretStore* keyring)
    : storage_(storage),
      storageKey_(std::move(storageKey)),
      projectRef_(std::move(projectRef)),
      keyring_(keyring) {
}

std::string SessionVault::label() const {
  return "Tallyden sign-in session (" + projectRef_ + ")";
}

SecretAttributes SessionVault::attributes() const {
  return {{"kind", "session"}, {"project", projectRef_}};
}

void SessionVault::noteKeyringGone(const std::string& reason) {
  if (!keyringGone_) {
    // The bus's own words may read alarming ("Error calling ..."): they are
    // for whoever debugs, not for every start of a desktop without a keyring.
    log::info("no keyring on this desktop: the session is kept in a private file");
    log::debug("keyring:", reason);
  }
  keyringGone_ = true;
}

Task<std::optional<std::string>> SessionVault::read() {
  if (keyringUsable() && !declined_) {
    const SecretLookup found = co_await keyring_->lookup(attributes());
    switch (found.status) {
      case SecretStatus::kFound:
        // A file beside the item is an older copy from a run without the
        // keyring: the keyring's record is the newer one.
        if (storage_.getItem(storageKey_)) storage_.removeItem(storageKey_);
        co_return found.value;
      case SecretStatus::kDenied:
        log::warn("the keyring holding the session stays locked (" + found.reason +
                  "); signed out");
        declined_ = true;
        co_return std::nullopt;
      case SecretStatus::kUnavailable:
        noteKeyringGone(found.reason);
        break;
      case SecretStatus::kAbsent:
      case SecretStatus::kDone:
        break;
    }
  } else if (declined_) {
    co_return std::nullopt;
  }

  std::optional<std::string> record = readFile();
  if (!record || !keyringUsable()) co_return record;
  // Moved into the keyring: the file goes only once the keyring holds it.
  const SecretWrite moved = co_await keyring_->store(attributes(), label(), *record);
  if (moved.status == SecretStatus::kDone) {
    storage_.removeItem(storageKey_);
    log::info("the session moved from its file into the keyring");
  } else if (moved.status == SecretStatus::kUnavailable) {
    noteKeyringGone(moved.reason);
  } else {
    log::warn("the session could not be moved into the keyring (" + moved.reason +
              "); it stays in its file");
  }
  co_return record;
}

Task<bool> SessionVault::write(std::string record) {
  if (keyringUsable()) {
    const SecretWrite stored = co_await keyring_->store(attributes(), label(), record);
    if (stored.status == SecretStatus::kDone) {
      declined_ = false;
      storage_.removeItem(storageKey_);
      co_return true;
    }
    if (stored.status != SecretStatus::kUnavailable) {
      // Never put in a plain file what the user kept their keyring locked for.
      log::warn("the keyring did not store the session (" + stored.reason + "); signed out");
      co_return false;
    }
    noteKeyringGone(stored.reason);
  }
  co_return writeFile(record);
}

Task<void> SessionVault::remove() {
  storage_.removeItem(storageKey_);
  if (!keyringUsable()) co_return;
  const SecretWrite cleared = co_await keyring_->clear(attributes());
  if (cleared.status == SecretStatus::kUnavailable) {
    noteKeyringGone(cleared.reason);
  } else if (cleared.status == SecretStatus::kDenied) {
    log::warn("the keyring did not remove the session (" + cleared.reason + ")");
  }
}

// The file's record is protected where the platform protects records at rest.
// One that cannot be read here (another user's, another computer's, tampered
// with) counts as none and is removed; one written plain by an earlier build
// is stored again protected.
std::optional<std::string> SessionVault::readFile() {
  const std::optional<std::string> stored = storage_.getItem(storageKey_);
  if (!stored) return std::nullopt;
  std::optional<std::string> record = unprotect_record(*stored);
  if (!record) {
    log::warn("stored session cannot be read by this user on this computer; signed out");
    storage_.removeItem(storageKey_);
    return std::nullopt;
  }
  if (record_needs_protection(*stored)) {
    try {
      storage_.setItem(storageKey_, protect_record(*record));
    } catch (const RecordProtectionError& e) {
      log::warn("stored session could not be protected; left as it was:", e.what());
    }
  }
  return record;
}

bool SessionVault::writeFile(const std::string& record) {
  std::string stored;
  try {
    stored = protect_record(record);
  } catch (const RecordProtectionError& e) {
    // Never stored unprotected: the session ends here instead.
    log::warn("session could not be protected for storage; signed out:", e.what());
    storage_.removeItem(storageKey_);
    return false;
  }
  storage_.setItem(storageKey_, stored);
  return true;
}

}  // namespace tallyden
