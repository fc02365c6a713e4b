// The sign-in session in the desktop's keyring: the program against the local
// service with a gnome-keyring of the test's own on the desktop's bus
// (tools/testenv/keyring-daemon), checked with secret-tool and in the profile.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e_fixture.h"

namespace tallyden::testing {
namespace {

class KeyringEndToEnd : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "no session bus";
    keyring_dir_ = run("mktemp -d /tmp/e2e-keyring.XXXXXX");
    const std::string pid =
        run(std::string(TALLYDEN_SOURCE_DIR) + "/tools/testenv/keyring-daemon " + keyring_dir_);
    ASSERT_FALSE(pid.empty()) << "gnome-keyring-daemon did not start";
    daemon_pid_ = std::stoi(pid);
  }

  void TearDown() override {
    if (daemon_pid_ > 0) ::kill(daemon_pid_, SIGTERM);
    run("rm -rf '" + keyring_dir_ + "'");
    EndToEnd::TearDown();
  }

  // The session item's secret as the keyring holds it ("" when there is none).
  // The local service's address is 127.0.0.1, so its project reference is "127".
  static std::string item() {
    return run("secret-tool lookup kind session project 127 2>/dev/null");
  }

  static std::string session_file(const AppProcess& app) {
    return app.folder() + "/data/com.tallyden.desktop/sb-127-auth-token";
  }

  static bool wait_item(bool present) {
    for (int i = 0; i < 100; ++i) {
      if (item().empty() != present) return true;
      AppProcess::pause(100);
    }
    return false;
  }

  void sign_out(AppProcess& app) {
    ASSERT_EQ(eval(app,
                   "const b = [...document.querySelectorAll('[data-testid=panel-frame] button')]"
                   ".find(e => e.textContent.trim() === 'Sign Out');"
                   " if (b) b.dataset.e2e = 'sign-out'; return !!b;"),
              true);
    click(app, "[data-e2e=sign-out]");
  }

  std::string keyring_dir_;
  int daemon_pid_ = 0;
};

TEST_F(KeyringEndToEnd, TheSessionLivesInTheKeyringFromSignInToSignOut) {
  auto app = start();
  sign_in_to_panel(*app);
  ASSERT_TRUE(wait_item(true)) << app->log();
  EXPECT_NE(item().find("\"refresh_token\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(session_file(*app)));

  auto again = restart(std::move(app));
  EXPECT_TRUE(wait_for(*again, "document.querySelector('[data-testid=entries] [data-active]')"))
      << "still signed in after a restart\n"
      << again->log();

  sign_out(*again);
  EXPECT_TRUE(wait_for(*again, "document.querySelector('[data-testid=signin-view]')"));
  EXPECT_TRUE(wait_item(false)) << again->log();
  EXPECT_FALSE(std::filesystem::exists(session_file(*again)));
}

TEST_F(KeyringEndToEnd, ASessionFileOfAnEarlierRunMovesIntoTheKeyring) {
  auto app = start();
  sign_in_to_panel(*app);
  ASSERT_TRUE(wait_item(true)) << app->log();
  const std::string record = item();
  const std::string folder = app->folder();
  app.reset();

  // As a run without a keyring (or an earlier build) left it: the record in
  // the owner-only file, nothing in the keyring.
  run("secret-tool clear kind session project 127");
  ASSERT_TRUE(item().empty());
  const std::string file = folder + "/data/com.tallyden.desktop/sb-127-auth-token";
  {
    std::ofstream out(file, std::ios::binary);
    out << record;
  }
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto again = start(folder);
  EXPECT_TRUE(wait_for(*again, "document.querySelector('[data-testid=entries] [data-active]')"))
      << again->log();
  EXPECT_TRUE(wait_item(true)) << again->log();
  EXPECT_TRUE(wait_file(file, false)) << "the file is removed once the keyring holds it";
}

TEST_F(KeyringEndToEnd, ALockedKeyringWhoseUnlockIsDismissedStartsSignedOut) {
  auto app = start();
  sign_in_to_panel(*app);
  ASSERT_TRUE(wait_item(true)) << app->log();
  const std::string folder = app->folder();
  app.reset();

  // Locked, as a screen lock or a timeout leaves it; the daemon has no
  // display, so the unlock prompt the program's read asks for is dismissed.
  run("gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets"
      " -m org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/aliases/default']\"");
  auto again = start(folder);
  EXPECT_TRUE(wait_for(*again, "document.querySelector('[data-testid=signin-view]')"))
      << "signed out, not a stuck loading card\n"
      << again->log();
  EXPECT_TRUE(again->running());
  EXPECT_NE(again->log().find("stays locked"), std::string::npos) << again->log();
  EXPECT_FALSE(std::filesystem::exists(session_file(*again))) << "never a plain file instead";
}

}  // namespace
}  // namespace tallyden::testing
