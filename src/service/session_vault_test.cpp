/*
 * Drives SessionVault against a fake keyring and a LocalStorage in a temporary folder, checking
 * both what a call returns and where the record ends up. Fixture plants records directly in either
 * place and reads them back without the vault, since a vault read may itself move or delete them.
 * The now() helpers run a vault task to its end without a loop. Two tables cover reading and
 * writing by keyring state; the later tests cover removal, what the vault remembers between calls,
 * and the effect on a whole client.
 */
#include "service/session_vault.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/fake_secret_store.h"
#include "runtime/local_storage.h"
#include "runtime/record_protection.h"
#include "runtime/testing/test_environment.h"
#include "service/auth_store.h"
#include "service/test_support.h"

namespace tallyden {
namespace {

using State = FakeSecretStore::State;

constexpr const char* kKey = "sb-abcd-auth-token";

// Runs a task that finishes without the loop (the fake keyring answers at once).
template <typename T>
T now(Task<T> task) {
  // Stays empty until the task ends. For read(), T is itself optional, so the outer one tells
  // whether the task finished and the inner one whether a record was found.
  std::optional<T> out;
  bool done = false;
  // The task and pointers are passed as parameters, not captured: parameters live in the
  // coroutine's frame, while captures would go with the temporary lambda.
  spawn(
      [](Task<T> t, std::optional<T>* o, bool* d) -> Task<void> {
        o->emplace(co_await std::move(t));
        *d = true;
      }(std::move(task), &out, &done),
      "vault test");
  EXPECT_TRUE(done);
  return std::move(*out);
}

void now(Task<void> task) {
  bool done = false;
  spawn(
      [](Task<void> t, bool* d) -> Task<void> {
        co_await std::move(t);
        *d = true;
      }(std::move(task), &done),
      "vault test");
  EXPECT_TRUE(done);
}

struct Fixture {
  explicit Fixture(State state, bool withKeyring = true) {
    keyring.state = state;
    vault.emplace(storage, kKey, "abcd", withKeyring ? &keyring : nullptr);
  }
  void putItem(const std::string& secret) {
    keyring.items[vault->attributes()] = {vault->label(), secret};
  }
  [[nodiscard]] std::optional<std::string> item() const {
    const auto it = keyring.items.find(vault->attributes());
    return it == keyring.items.end() ? std::nullopt : std::optional(it->second.secret);
  }
  // The file's record as the vault keeps it: protected where the platform
  // protects records at rest (runtime/record_protection.h).
  void putFile(const std::string& record) { storage.setItem(kKey, protect_record(record)); }
  [[nodiscard]] std::optional<std::string> file() const {
    const std::optional<std::string> raw = storage.getItem(kKey);
    return raw ? unprotect_record(*raw) : std::nullopt;
  }

  testing::TempFolder folder;
  LocalStorage storage{folder.path()};
  FakeSecretStore keyring;
  // Declared last, so it is destroyed before the storage and keyring it refers to.
  std::optional<SessionVault> vault;
};

struct ReadCase {
  const char* name;
  State state;
  bool withKeyring;
  std::optional<std::string> item;  // in the keyring before
  std::optional<std::string> file;  // in the profile's file before
  std::optional<std::string> read;  // what the vault reads
  std::optional<std::string> itemAfter;
  std::optional<std::string> fileAfter;
};

TEST(SessionVaultTest, ReadsFromWhereTheSessionLivesAndMovesFilesIntoTheKeyring) {
  // In the declined case with only a file, "F" can come back only if the lookup is not answered
  // kDenied, since read() would stop there. The store that follows does not succeed, so the file
  // stays.
  const ReadCase cases[] = {
      {"in the keyring", State::kOpen, true, "K", std::nullopt, "K", "K", std::nullopt},
      {"nowhere", State::kOpen, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"an old file is migrated", State::kOpen, true, std::nullopt, "F", "F", "F", std::nullopt},
      {"the keyring wins over a stale file", State::kOpen, true, "K", "F", "K", "K", std::nullopt},
      {"locked and declined: signed out", State::kLockedDeclined, true, "K", std::nullopt,
       std::nullopt, "K", std::nullopt},
      {"locked and declined: a file stays a file", State::kLockedDeclined, true, std::nullopt, "F",
       "F", std::nullopt, "F"},
      {"no Secret Service: the file", State::kNoService, true, std::nullopt, "F", "F", std::nullopt,
       "F"},
      {"no keyring on this platform: the file", State::kOpen, false, std::nullopt, "F", "F",
       std::nullopt, "F"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new vault for each case: a refusal or a missing keyring is remembered and would change the
    // next case.
    Fixture f(c.state, c.withKeyring);
    if (c.item) f.putItem(*c.item);
    if (c.file) f.putFile(*c.file);
    EXPECT_EQ(now(f.vault->read()), c.read);
    EXPECT_EQ(f.item(), c.itemAfter);
    EXPECT_EQ(f.file(), c.fileAfter);
  }
}

TEST(SessionVaultTest, WritesToTheKeyringAndNeverFallsBackToAFileTheUserKeptLocked) {
  struct WriteCase {
    const char* name;
    State state;
    bool withKeyring;
    bool stored;
    std::optional<std::string> itemAfter;
    std::optional<std::string> fileAfter;
  };
  const WriteCase cases[] = {
      {"keyring", State::kOpen, true, true, "S", std::nullopt},
      {"locked and declined", State::kLockedDeclined, true, false, std::nullopt, std::nullopt},
      {"no Secret Service", State::kNoService, true, true, std::nullopt, "S"},
      {"no keyring on this platform", State::kOpen, false, true, std::nullopt, "S"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.state, c.withKeyring);
    // The old file shows that a successful keyring write also deletes the file copy. The declined
    // case starts with no file, so finding one afterwards would mean a fallback.
    if (c.state == State::kOpen && c.withKeyring) f.putFile("old file");
    EXPECT_EQ(now(f.vault->write("S")), c.stored);
    EXPECT_EQ(f.item(), c.itemAfter);
    EXPECT_EQ(f.file(), c.fileAfter);
  }
}

TEST(SessionVaultTest, RemoveForgetsTheItemAndTheFile) {
  Fixture f(State::kOpen);
  f.putItem("K");
  f.putFile("F");
  now(f.vault->remove());
  EXPECT_EQ(f.item(), std::nullopt);
  EXPECT_EQ(f.file(), std::nullopt);
}

TEST(SessionVaultTest, ADeclinedUnlockIsNotAskedAgainUntilTheNextSignIn) {
  Fixture f(State::kLockedDeclined);
  f.putItem("K");
  EXPECT_EQ(now(f.vault->read()), std::nullopt);
  // Counted after the first refusal, so an equal count shows that the second read returned without
  // asking the keyring.
  const int asked = f.keyring.calls;
  EXPECT_EQ(now(f.vault->read()), std::nullopt);
  EXPECT_EQ(f.keyring.calls, asked);

  // Signing in asks again; the user unlocks this time.
  f.keyring.state = State::kOpen;
  // write() does not look at the remembered refusal, and its success clears it; otherwise the read
  // below would still return nothing.
  EXPECT_TRUE(now(f.vault->write("S")));
  EXPECT_EQ(now(f.vault->read()), "S");
}

TEST(SessionVaultTest, AKeyringThatIsGoneIsNotAskedAgainInThisRun) {
  Fixture f(State::kNoService);
  EXPECT_TRUE(now(f.vault->write("S")));
  // Taken after the write, which met the missing service and fell back to the file; the read must
  // go straight there.
  const int asked = f.keyring.calls;
  EXPECT_EQ(now(f.vault->read()), "S");
  EXPECT_EQ(f.keyring.calls, asked);
}

// The user meets this as the loading card: a keyring left locked ends it
// signed out, and signing in then says why it cannot keep the session.
TEST(SessionVaultTest, ALockedKeyringStartsSignedOutAndSignInSaysTheSessionWasNotStored) {
  testing::Harness h;
  FakeSecretStore keyring;
  keyring.state = State::kLockedDeclined;
  // The session has an hour left on the virtual clock, so ending up signed out is not a matter of
  // expiry.
  keyring.items[{{"kind", "session"}, {"project", "svc"}}] = {
      "label", testing::sessionText(h.loop.now() / 1000 + 3600)};
  // start() passes this pointer on in the client's options, so it must be set first.
  h.keyring = &keyring;
  h.start();
  AuthStore store(*h.client);
  testing::run(h, store.checkSession());
  EXPECT_FALSE(store.loading());
  EXPECT_FALSE(store.isAuthenticated());

  // The service accepts the sign-in, so the failure expected below comes from storing the session.
  h.http.always(testing::tokenResponse(h.loop.now(), "access-2", "refresh-2"));
  const std::optional<std::string> failure =
      testing::run(h, store.signIn("ada@example.com", "secret"));
  EXPECT_EQ(failure, "The session could not be stored securely on this computer");
  EXPECT_FALSE(store.isAuthenticated());
}

}  // namespace
}  // namespace tallyden
