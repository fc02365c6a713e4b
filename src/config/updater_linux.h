// Installing a release on Linux. A per-user installation is laid out as
//
//   <root>/current -> tallyden-1.0.4-Ab12Cd     (relative symbolic link)
//   <root>/tallyden-1.0.4-Ab12Cd/tallyden       (the executable; its launcher
//                                                 and autostart entry run
//                                                 <root>/current/tallyden)
//
// and a release is a tarball (any compression libarchive reads) of one such
// version folder, `tallyden-<version>/` with the executable at its top, as
// tools/release/make-release makes it (an archive with the executable at its
// own top is taken too). Installing unpacks the verified tarball beside the
// running version, moves the version folder to a fresh name, points `current`
// at it with one atomic rename, removes the download, starts the new
// executable and ends this process with exit code 0.
//
// A copy that does not sit in such a tree, or whose root this user cannot
// write (a package-manager installation), is not installable.
//
//   LinuxTarballInstaller installer(running_executable_path(), start_and_exit);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "config/updater.h"

namespace tallyden {

class LinuxTarballInstaller final : public UpdateInstaller {
 public:
  // Starts `executable` and ends the program with exit code 0. Tests pass a
  // recorder instead.
  using StartAndExit = std::function<void(const std::filesystem::path& executable)>;

  LinuxTarballInstaller(std::filesystem::path running_executable, StartAndExit start_and_exit);

  void ensure_installable() const override;
  void install(const std::filesystem::path& file, const PendingUpdate& update,
               const std::function<void()>& discard_download) override;

  // Name of the link that points at the version in use.
  static constexpr const char* kCurrentLink = "current";

 private:
  std::filesystem::path executable_;
  StartAndExit start_and_exit_;
};

// libarchive, which unpacks releases, is opened when the first one is
// unpacked; this opens it now. Throws UpdateError when it cannot be loaded.
void load_archive_library();

// Bounds on what a release may unpack to, far above what a release holds (a
// program, its icons and desktop entry), so that a bad archive cannot fill the
// disk.
struct UnpackLimits {
  std::uint64_t bytes = std::uint64_t{512} * 1024 * 1024;  // of file data
  int entries = 10'000;
};

// Unpacks `archive` into the existing folder `destination`. Only regular
// files, folders and symbolic links that stay inside the tree are accepted,
// within `limits`; modes are kept minus set-id bits and group/other write.
// Throws UpdateError.
void unpack_release(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    UnpackLimits limits = {});

// The path of the running executable (/proc/self/exe), empty when unknown.
[[nodiscard]] std::filesystem::path running_executable_path();

// The path that keeps starting the newest version: <root>/current/<name> when
// `executable` runs from a per-user tree, else `executable` itself. The login
// item and launchers name this path, so an update never leaves them behind.
[[nodiscard]] std::filesystem::path launch_path(const std::filesystem::path& executable);

// Starts `executable` without arguments in a new session (no shell), then ends
// this process at once with exit code 0. Throws UpdateError, and keeps the
// program running, when the new version cannot be started.
void start_and_exit(const std::filesystem::path& executable);

}  // namespace tallyden
