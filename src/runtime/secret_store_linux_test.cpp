// The keyring through libsecret against a real Secret Service: a fresh
// gnome-keyring on a private bus (tools/testenv/with-keyring), and a bus with
// none at all (--no-keyring).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "runtime/secret_store.h"

namespace tallyden {
namespace {

// Runs the default main context (where libsecret answers) until `task` ends.
template <typename T>
T finish(Task<T> task) {
  std::optional<T> out;
  spawn([](Task<T> t, std::optional<T>* o) -> Task<void> { o->emplace(co_await std::move(t)); }(
                                               std::move(task), &out),
        "keyring test");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!out && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  if (!out) throw std::runtime_error("the keyring did not answer");
  return std::move(*out);
}

const SecretAttributes kItem = {{"kind", "session"}, {"project", "abcd"}};
const SecretAttributes kOtherProject = {{"kind", "session"}, {"project", "wxyz"}};

bool keyring_expected() {
  const char* expect = std::getenv("TALLYDEN_EXPECT_KEYRING");
  return expect != nullptr && std::string(expect) == "1";
}

TEST(SecretStoreLinux, StoresReplacesFindsAndClearsAnItemByItsAttributes) {
  if (!keyring_expected()) GTEST_SKIP() << "runs on a bus with a keyring";
  const auto keyring = system_secret_store();
  ASSERT_NE(keyring, nullptr);

  EXPECT_EQ(finish(keyring->lookup(kItem)).status, SecretStatus::kAbsent);
  EXPECT_EQ(finish(keyring->store(kItem, "Tallyden test", "first")).status, SecretStatus::kDone);
  EXPECT_EQ(finish(keyring->store(kItem, "Tallyden test", "second")).status, SecretStatus::kDone);
  const SecretLookup found = finish(keyring->lookup(kItem));
  EXPECT_EQ(found.status, SecretStatus::kFound) << found.reason;
  EXPECT_EQ(found.value, "second");
  EXPECT_EQ(finish(keyring->lookup(kOtherProject)).status, SecretStatus::kAbsent);

  EXPECT_EQ(finish(keyring->clear(kItem)).status, SecretStatus::kDone);
  EXPECT_EQ(finish(keyring->lookup(kItem)).status, SecretStatus::kAbsent);
  EXPECT_EQ(finish(keyring->clear(kItem)).status, SecretStatus::kDone) << "nothing to clear";
}

// Runs after the test above: it leaves the keyring locked for good.
TEST(SecretStoreLinux, ALockedKeyringWhosePromptIsDismissedIsDeniedNotUnavailable) {
  if (!keyring_expected()) GTEST_SKIP() << "runs on a bus with a keyring";
  const auto keyring = system_secret_store();
  ASSERT_EQ(finish(keyring->store(kItem, "Tallyden test", "kept")).status, SecretStatus::kDone);
  // Locked as a screen lock or a timeout would; the unlock prompt that the
  // next call asks for cannot be shown (the daemon has no display), which is
  // what a dismissed prompt answers.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "Lock", g_variant_new_parsed("([objectpath '/org/freedesktop/secrets/aliases/default'],)"),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(reply, nullptr) << error->message;
  g_variant_unref(reply);
  g_object_unref(bus);

  const SecretLookup found = finish(keyring->lookup(kItem));
  EXPECT_EQ(found.status, SecretStatus::kDenied) << found.reason;
  EXPECT_TRUE(found.value.empty());
  EXPECT_EQ(finish(keyring->store(kItem, "Tallyden test", "new")).status, SecretStatus::kDenied);
}

TEST(SecretStoreLinux, WithoutASecretServiceEveryCallIsUnavailableAtOnce) {
  if (keyring_expected()) GTEST_SKIP() << "runs on a bus without a keyring";
  const auto keyring = system_secret_store();
  const auto started = std::chrono::steady_clock::now();
  const SecretLookup found = finish(keyring->lookup(kItem));
  EXPECT_EQ(found.status, SecretStatus::kUnavailable);
  EXPECT_FALSE(found.reason.empty());
  EXPECT_EQ(finish(keyring->store(kItem, "Tallyden test", "x")).status, SecretStatus::kUnavailable);
  EXPECT_EQ(finish(keyring->clear(kItem)).status, SecretStatus::kUnavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

}  // namespace
}  // namespace tallyden
