/*
 * Carries an update through three coroutine steps joined by a handle: a check stores an entry in
 * `pending_`, a download adds the verified bytes to it, and an install takes it out again. Data
 * goes from the signed manifest to one chosen target, then to a signed file in memory, and last
 * into a private folder for the installer. The steps must run in that order for a handle; a step
 * whose predecessor has not completed throws. The free functions build addresses, fetch over HTTP
 * and tidy temporary folders.
 */
#include "config/updater.h"

#include <chrono>

#include "build_config.h"
#include "config/minisign.h"
#include "config/semver.h"
#include "runtime/record_files.h"

namespace tallyden {
namespace {

constexpr std::string_view kReleasesPath = "/storage/v1/object/public/releases/";

std::string manifest_url(std::string_view service_url, std::string_view name) {
  // kReleasesPath starts with a slash, so the slashes at the end of the base go first: a base
  // ending in "/" or "//" gives the same address as one without.
  std::string base(service_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(kReleasesPath) + std::string(name);
}

#if defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "x86_64";
#endif

// A private folder for the download (owner-only), removed with this object.
class PrivateFolder {
 public:
  PrivateFolder() {
    std::string error;
    path_ = record_files::createPrivateFolder(kDownloadFolderPrefix, error);
    // An empty path signals failure. Throwing from the constructor means the destructor does not
    // run, so remove() is not called with an empty path.
    if (path_.empty()) {
      throw UpdateError("could not create a private folder for the download: " + error);
    }
  }
  ~PrivateFolder() { remove(); }
  // With a copy, two destructors would own one folder and the first to run would delete it under
  // the other.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // May run twice, from the installer's callback and then from the destructor; the second call
  // finds nothing to delete. Errors are dropped because a destructor must not throw.
  void remove() const {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

// Download folders of earlier updates that outlived their program (the
// setup program runs from its folder after the program ended; a crash), gone
// at the next check. A folder in use is far younger than this.
constexpr auto kStaleDownloadAge = std::chrono::minutes(10);

void remove_stale_downloads() {
  namespace fs = std::filesystem;
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  const fs::path folder = record_files::temporaryFolder();
  if (folder.empty()) return;
  // If the folder cannot be opened, `error` is set and the iterator equals the end, so the loop is
  // skipped and the check goes on.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    std::error_code entry_error;
    const std::string name = entry.path().filename().string();
    // The link test is needed because is_directory follows links: a link with the right prefix
    // that leads to a folder would otherwise pass.
    if (!name.starts_with(kDownloadFolderPrefix) || entry.is_symlink(entry_error) ||
        !entry.is_directory(entry_error)) {
      continue;
    }
    const auto written = entry.last_write_time(entry_error);
    // An entry whose age cannot be read is kept. One written 9 minutes ago stays, one written 10
    // minutes ago goes.
    if (entry_error || now - written < kStaleDownloadAge) continue;
    fs::remove_all(entry.path(), entry_error);  // another user's cannot be removed: fine
  }
}

constexpr std::size_t kMaxSignatureSize = 4096;

// The last path segment of the download address, reduced to a safe file name.
std::string download_file_name(std::string_view url) {
  const std::string path = url_file_name(url);
  std::string name;
  // Each other byte becomes an underscore, so "app 1.tar.gz" turns into "app_1.tar.gz" and no path
  // separator survives.
  for (const char c : path) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    name += safe ? c : '_';
  }
  // Gives an empty name the value "update" and turns ".x" into "update.x", so the file is never
  // hidden and never "." or "..".
  if (name.empty() || name.front() == '.') name = "update" + name;
  return name;
}

// Written owner-only and never executable: the installer decides what runs.
void write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  std::string error;
  if (!record_files::writeNewFile(path, bytes, error)) {
    throw UpdateError("could not save the download: " + error);
  }
}

// Fetches `url`; the response when it answers 2xx, else UpdateError.
Task<HttpResponse> fetch(HttpTransport* http, std::string url, std::string what) {
  HttpRequest request{"GET", std::move(url), {}, ""};
  Task<HttpResult> sending = http->send(std::move(request));
  const HttpResult result = co_await std::move(sending);
  if (const TransportError* error = result.error()) {
    throw UpdateError(error->name + ": " + error->message);
  }
  const HttpResponse& response = *result.response();
  if (response.status < 200 || response.status > 299) {
    throw UpdateError(what + " failed with status: " + std::to_string(response.status));
  }
  // The response belongs to the local `result`, so the caller gets a copy.
  co_return response;
}

}  // namespace

std::string manifest_signature_url(std::string_view endpoint) {
  return std::string(endpoint) + ".minisig";
}

bool is_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  // The bare scheme has exactly 8 characters and names no host, so it is refused too.
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
  }
  return true;
}

UpdaterConfig windows_updater_config(std::string_view service_url) {
  return {manifest_url(service_url, kWindowsManifestName),
          build::kUpdatePublicKey,
          build::kVersion,
          {"windows-x86_64-nsis", "windows-x86_64"}};
}

UpdaterConfig linux_updater_config(std::string_view service_url) {
  const std::string arch(kArch);
  // The order matters, as the first key found wins: on x86_64 "linux-x86_64-tarball" is tried
  // before the general "linux-x86_64".
  return {manifest_url(service_url, kLinuxManifestName),
          build::kUpdatePublicKey,
          build::kVersion,
          {"linux-" + arch + "-tarball", "linux-" + arch}};
}

// Only the addresses of the transport and the installer are kept, so both must outlive this object
// and its running tasks.
Updater::Updater(HttpTransport& http, UpdaterConfig config, UpdateInstaller& installer)
    : http_(&http), config_(std::move(config)), installer_(&installer) {
}

Task<std::optional<UpdateRecord>> Updater::check() {
  if (!is_https_url(config_.endpoint)) {
    throw UpdateError("the update endpoint must be an https:// address: " + config_.endpoint);
  }
  // A build without a usable key can never install anything: say so early.
  (void)MinisignPublicKey::from_base64(config_.public_key);
  const auto current = parse_semver(config_.current_version);
  if (!current) throw UpdateError("the running version is not a semantic version");
  remove_stale_downloads();

  HttpRequest request{"GET", config_.endpoint, {{"Accept", "application/json"}}, ""};
  Task<HttpResult> sending = http_->send(std::move(request));
  const HttpResult result = co_await std::move(sending);
  if (const TransportError* error = result.error()) {
    throw UpdateError(error->name + ": " + error->message);
  }
  const HttpResponse& response = *result.response();
  // Must come before the range test: 204 lies within 200 to 299 and would otherwise go on to
  // signature verification with no manifest.
  if (response.status == 204) co_return std::nullopt;
  if (response.status < 200 || response.status > 299) {
    throw UpdateError(std::string(kInvalidReleaseMessage));
  }
  const std::string body = response.body;

  // Nothing in the manifest is used before its signature verified.
  Task<HttpResponse> fetching = fetch(http_, manifest_signature_url(config_.endpoint),
                                      "the release manifest's signature request");
  const HttpResponse signature = co_await std::move(fetching);
  std::string trusted_comment;
  try {
    // Thrown inside the try block so that it gets the same message prefix as a signature that
    // fails to verify.
    if (signature.body.size() > kMaxSignatureSize) throw MinisignError("it is too large");
    trusted_comment =
        verify_minisign(MinisignPublicKey::from_base64(config_.public_key), signature.body, body);
  } catch (const MinisignError& error) {
    throw UpdateError(std::string("the release manifest's signature is not valid: ") +
                      error.what());
  }
  ReleaseManifest manifest = parse_release_manifest(body);
  try {
    // Needs the parsed version, so it follows parsing. It binds the signature to this manifest's
    // file name and version; a valid signature for another file or release fails here.
    check_release_comment(trusted_comment, url_file_name(config_.endpoint), manifest.version_text);
  } catch (const UpdateError& error) {
    throw UpdateError(std::string("the release manifest's signature is not valid: ") +
                      error.what());
  }
  // An equal or older version is no error: running 1.0.4 against a manifest for 1.0.4 offers
  // nothing. Platforms are looked at only after this, so an up-to-date program does not fail over
  // a missing target.
  if (!(manifest.version > *current)) co_return std::nullopt;

  std::optional<ReleaseTarget> target = select_release_target(manifest, config_.targets);
  if (!target) throw UpdateError(std::string(kInvalidReleaseMessage));
  if (!is_https_url(target->url)) {
    throw UpdateError("the release's download address must be an https:// address: " + target->url);
  }
  // Asked only once there is something to install, and before a handle exists, so a copy that
  // cannot replace itself gets no handle.
  installer_->ensure_installable();

  const int rid = next_rid_++;
  // `verified` starts empty, which makes install refuse the handle until download fills it.
  pending_[rid] = Pending{PendingUpdate{manifest.version_text, *target}, std::nullopt};
  UpdateRecord record;
  record.rid = rid;
  record.current_version = config_.current_version;
  record.version = manifest.version_text;
  record.date = manifest.pub_date;
  record.body = manifest.notes;
  record.raw_json = std::move(manifest.raw);
  co_return record;
}

Task<void> Updater::download(int rid) {
  const auto found = pending_.find(rid);
  if (found == pending_.end()) throw UpdateError("no pending update with this handle");
  // Copied, because the map may change while the download is awaited and `found` may then no
  // longer be valid.
  const PendingUpdate update = found->second.update;
  if (!is_https_url(update.target.url)) {
    throw UpdateError("the release's download address must be an https:// address");
  }
  const MinisignPublicKey key = MinisignPublicKey::from_base64(config_.public_key);
  try {
    load_signature_library();  // before the download that could not be checked
  } catch (const MinisignError& error) {
    throw UpdateError(error.what());
  }

  Task<HttpResponse> fetching = fetch(http_, update.target.url, "Download request");
  const HttpResponse response = co_await std::move(fetching);

  // Verify before the bytes are kept, let alone touch the disk: the key made
  // the signature, for this file of the offered release, which is newer than
  // the running one.
  try {
    // The manifest carries the signature file in base64, so it is decoded before verification.
    const std::string trusted_comment =
        verify_minisign(key, decode_base64(update.target.signature), response.body);
    check_release_comment(trusted_comment, url_file_name(update.target.url), update.version);
  } catch (const std::runtime_error& error) {  // MinisignError or UpdateError
    throw UpdateError(std::string("the update's signature is not valid: ") + error.what());
  }
  // Compares the stored version with the running one again just before the bytes are kept; a
  // version that does not parse counts as not newer.
  const auto offered = parse_semver(update.version);
  const auto running = parse_semver(config_.current_version);
  if (!offered || !running || !(*offered > *running)) {
    throw UpdateError("the update's version " + update.version + " is not newer than " +
                      config_.current_version);
  }
  // Looked up again: the handle may have been installed or replaced while the
  // download ran.
  const auto still = pending_.find(rid);
  if (still == pending_.end()) throw UpdateError("no pending update with this handle");
  still->second.verified = response.body;
}

Task<void> Updater::install(int rid) {
  const auto found = pending_.find(rid);
  if (found == pending_.end()) throw UpdateError("no pending update with this handle");
  if (!found->second.verified) throw UpdateError("the update has not been downloaded yet");
  // Copied because the entry is erased before the installer reads it.
  const PendingUpdate update = found->second.update;

  const PrivateFolder folder;
  const std::filesystem::path file = folder.path() / download_file_name(update.target.url);
  // Saved before the entry is erased: the bytes live in that entry, and if writing fails the
  // handle can still be installed later. Once erased, a failed installation needs a new check and
  // download.
  write_private_file(file, *found->second.verified);
  pending_.erase(found);  // a handle is installed once
  installer_->install(file, update, [&folder] { folder.remove(); });
  co_return;
}

Task<void> Updater::download_and_install(int rid) {
  // If the download throws, the exception leaves here and install is not reached.
  co_await download(rid);
  co_await install(rid);
}

}  // namespace tallyden
