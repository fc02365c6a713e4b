// The host's updater: asks the release manifest whether a newer version is
// published, downloads it over HTTPS, verifies its minisign signature with the
// key of the build and hands the verified file to the platform's installer,
// which installs it and ends the program.
//
//   Updater updater(transport, default_updater_config(), installer);
//   std::optional<UpdateRecord> update = co_await updater.check();
//   if (update) co_await updater.download_and_install(update->rid);  // ends the program
//
// The manifest is trusted only with its own minisign signature, published
// beside it as `<manifest>.minisig`; every signature's trusted comment must
// name the signed file and the release's version (release_trusted_comment),
// so that an older release, or another platform's file, signed with the same
// key is not taken for the offered one.
//
// Failures throw UpdateError. A verified download is held in memory until
// install; nothing downloaded is written anywhere until its signature
// verifies, and then only into a private (0700) temporary folder, which is
// gone once the update is installed or has failed.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/services.h"
#include "config/updater_manifest.h"
#include "runtime/http.h"
#include "runtime/task.h"

namespace tallyden {

struct UpdaterConfig {
  // The manifest's address; must be HTTPS.
  std::string endpoint;
  // Base64 of the minisign public key file that releases are signed with.
  std::string public_key;
  std::string current_version;
  // Target keys looked up in the manifest's `platforms`, first match wins.
  std::vector<std::string> targets;
};

// Name of the manifest object in the service's public `releases` bucket.
inline constexpr std::string_view kWindowsManifestName = "latest-windows.json";
inline constexpr std::string_view kLinuxManifestName = "latest-linux.json";

// The configuration of this build for the platform it runs on: the service's
// base URL + /storage/v1/object/public/releases/<manifest>, the build's
// update key, its version and the platform's target keys.
// Defined per platform (update_config_linux.cpp, update_config_windows.cpp).
[[nodiscard]] UpdaterConfig default_updater_config();
// The same for another service (a test build pointed elsewhere).
[[nodiscard]] UpdaterConfig default_updater_config(std::string_view service_url);
// The same for a given platform, for tests and the release tooling.
[[nodiscard]] UpdaterConfig windows_updater_config(std::string_view service_url);
[[nodiscard]] UpdaterConfig linux_updater_config(std::string_view service_url);

// What a successful check hands to the front end.
using UpdateRecord = config::UpdateRecord;

// An update that a check offered, as the installer receives it.
struct PendingUpdate {
  std::string version;
  ReleaseTarget target;
};

// The platform's way of installing a verified release.
class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // Throws UpdateError with a clear text when this copy of the program cannot
  // replace itself (for example when the system's package manager owns it).
  virtual void ensure_installable() const = 0;
  // Installs `file` (verified, alone in a private folder) and ends the
  // program. `discard_download` removes that folder: an installer that ends
  // the program once it no longer needs the file calls it first, as nothing
  // runs after the program ends. The updater removes the folder itself when
  // install returns or throws.
  virtual void install(const std::filesystem::path& file, const PendingUpdate& update,
                       const std::function<void()>& discard_download) = 0;
};

class Updater final : public config::Updater {
 public:
  Updater(HttpTransport& http, UpdaterConfig config, UpdateInstaller& installer);

  // The update record when the manifest offers a newer version for one of the
  // configured targets, nullopt when it does not (or answers 204). A manifest
  // without a valid signature fails the check.
  Task<std::optional<UpdateRecord>> check() override;
  // Downloads the update `rid` of an earlier check and verifies its signature
  // and the file and version it names; the verified bytes wait in memory for
  // install.
  Task<void> download(int rid) override;
  // Installs the downloaded update `rid` (which ends the program). Fails when
  // download has not completed for it.
  Task<void> install(int rid) override;
  // download, then install.
  Task<void> download_and_install(int rid) override;

  [[nodiscard]] const UpdaterConfig& config() const { return config_; }

 private:
  struct Pending {
    PendingUpdate update;
    std::optional<std::string> verified;  // the download, once its signature verified
  };

  HttpTransport* http_;
  UpdaterConfig config_;
  UpdateInstaller* installer_;
  int next_rid_ = 1;
  std::map<int, Pending> pending_;
};

// Name prefix of the private folders that downloads are installed from.
inline constexpr std::string_view kDownloadFolderPrefix = "tallyden-update-";

// Where the signature of the manifest at `endpoint` is published.
[[nodiscard]] std::string manifest_signature_url(std::string_view endpoint);

// True for an absolute "https://" address (scheme case-insensitive).
[[nodiscard]] bool is_https_url(std::string_view url);

}  // namespace tallyden
