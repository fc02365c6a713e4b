// Where the sign-in session's record lives between runs: the desktop's keyring
// when one answers (runtime/secret_store.h), else the owner-only file in the
// profile, protected at rest where the platform can (record_protection.h).
//
// - The keyring item is labelled for Tallyden and found by the project
//   reference, so sessions of two services never mix.
// - A session file left by a run without a keyring (or an earlier build) is
//   moved into the keyring the first time it is read, and the file removed.
// - A keyring that stays locked (the user dismissed the unlock prompt) means
//   signed out. The refusal is remembered for the run, so later reads do not
//   ask again; a sign-in asks once more.
// - A desktop with no Secret Service keeps the file, for the whole run.
//
// Callers hold the session lock: every read goes to the keyring or file
// afresh, so two running copies see each other's changes.
//
//   SessionVault vault(storage, config.storageKey(), config.projectRef, keyring.get());
//   std::optional<std::string> record = co_await vault.read();
//   if (!co_await vault.write(session.text())) ...  // not stored: signed out
#pragma once

#include <optional>
#include <string>

#include "runtime/secret_store.h"
#include "runtime/task.h"

namespace tallyden {

class LocalStorage;

class SessionVault {
 public:
  // `keyring` may be null (no keyring on this platform); it outlives the vault.
  SessionVault(LocalStorage& storage, std::string storageKey, std::string projectRef,
               SecretStore* keyring);

  // The stored record; nothing when there is none, it cannot be read here, or
  // the keyring holding it stays locked.
  Task<std::optional<std::string>> read();
  // False when the record could not be stored safely (the keyring refused, or
  // the platform could not protect it); then nothing is stored.
  Task<bool> write(std::string record);
  // Forgets the record wherever it is.
  Task<void> remove();

  // What the keyring item is called in the user's keyring manager.
  [[nodiscard]] std::string label() const;
  [[nodiscard]] SecretAttributes attributes() const;

 private:
  [[nodiscard]] bool keyringUsable() const { return keyring_ != nullptr && !keyringGone_; }
  void noteKeyringGone(const std::string& reason);
  [[nodiscard]] std::optional<std::string> readFile();
  [[nodiscard]] bool writeFile(const std::string& record);

  LocalStorage& storage_;
  std::string storageKey_;
  std::string projectRef_;
  SecretStore* keyring_;
  bool keyringGone_ = false;
  bool declined_ = false;
};

}  // namespace tallyden
