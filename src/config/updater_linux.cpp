/*
 * Installs a release tarball beside the running version and switches the link `current` to it. A
 * release is unpacked into a hidden folder of the same tree, its entries and links are checked,
 * and the folder with the program is renamed to a new version folder before the link is replaced.
 * A failure up to and including that switch removes the new folders and leaves the old version in
 * use. Only afterwards are the download and stale versions deleted and the new program started.
 * libarchive is reached through a table of function pointers that is filled once, on first use.
 */
#include "config/updater_linux.h"

#include <archive.h>
#include <archive_entry.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/page_environment.h"
#include "runtime/shared_library.h"

namespace tallyden {
namespace fs = std::filesystem;

namespace {

// `root` holds the version folders and the link `current`; `folder` is one of those version
// folders, with links resolved.
struct Tree {
  fs::path root;
  fs::path folder;  // the running version's folder
};

// Call it straight after the failing call, as a later library call may overwrite errno.
std::string errno_text() {
  return std::strerror(errno);
}

// Where the running copy sits, when it sits in an updatable per-user tree.
Tree per_user_tree(const fs::path& executable) {
  std::error_code error;
  // Resolves links, so a program started as root/current/tallyden yields its real folder, such as
  // root/tallyden-1.0.4-a.
  const fs::path folder = fs::canonical(executable, error).parent_path();
  if (error || executable.empty()) {
    throw UpdateError("the running program's location is unknown, so it cannot update itself");
  }
  const fs::path root = folder.parent_path();
  const fs::path link = root / LinuxTarballInstaller::kCurrentLink;
  // `current` must be a link and must lead to the running folder. A plain folder of that name does
  // not count, and neither does a link that already points to another version, so a copy left
  // running from an older folder is refused.
  const bool linked = fs::is_symlink(fs::symlink_status(link, error)) &&
                      fs::equivalent(link, folder, error) && !error;
  if (!linked) {
    throw UpdateError("Tallyden in " + folder.string() +
                      " was not installed for this user alone and cannot update itself; "
                      "update it with the system's package manager");
  }
  // Installing creates, renames and deletes entries directly in the root, which takes write and
  // search permission on it.
  if (::access(root.c_str(), W_OK | X_OK) != 0) {
    throw UpdateError("Tallyden's install folder " + root.string() +
                      " is not writable by this user; update it with the system's package "
                      "manager");
  }
  return {root, folder};
}

// A relative path of the archive, checked: no absolute paths, no "..".
std::optional<fs::path> safe_relative(std::string_view name) {
  // Normalised before the test, so ".." counts only where it leaves the top: "a/../b" becomes "b"
  // and passes, while "a/../../b" becomes "../b" and is refused.
  const fs::path path = fs::path(name).lexically_normal();
  if (path.empty() || path.is_absolute()) return std::nullopt;
  for (const fs::path& part : path) {
    if (part == "..") return std::nullopt;
  }
  if (path == ".") return fs::path(".");
  return path;
}

// libarchive (and the compressors it links) serves the installation of an
// update alone, so it is opened when a release is first unpacked rather than
// at every start.
struct ArchiveApi {
  // decltype takes each type from libarchive's header without using the function, so calls through
  // the table are type-checked although the program does not link the library for them.
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_free) read_free = nullptr;
  decltype(&archive_read_support_filter_all) read_support_filter_all = nullptr;
  decltype(&archive_read_support_format_tar) read_support_format_tar = nullptr;
  decltype(&archive_read_support_format_gnutar) read_support_format_gnutar = nullptr;
  decltype(&archive_read_open_filename) read_open_filename = nullptr;
  decltype(&archive_read_next_header) read_next_header = nullptr;
  decltype(&archive_read_data_block) read_data_block = nullptr;
  decltype(&archive_write_disk_new) write_disk_new = nullptr;
  decltype(&archive_write_disk_set_options) write_disk_set_options = nullptr;
  decltype(&archive_write_header) write_header = nullptr;
  decltype(&archive_write_data_block) write_data_block = nullptr;
  decltype(&archive_write_finish_entry) write_finish_entry = nullptr;
  decltype(&archive_write_close) write_close = nullptr;
  decltype(&archive_write_free) write_free = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
  decltype(&archive_entry_pathname) entry_pathname = nullptr;
  decltype(&archive_entry_filetype) entry_filetype = nullptr;
  decltype(&archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&archive_entry_symlink) entry_symlink = nullptr;
  decltype(&archive_entry_perm) entry_perm = nullptr;
  decltype(&archive_entry_set_pathname) entry_set_pathname = nullptr;
  decltype(&archive_entry_set_perm) entry_set_perm = nullptr;
};

const ArchiveApi& archive_api() {
  // Loaded on the first call and kept for the life of the program. A failed load is kept as well:
  // later calls throw the same error and do not try again.
  static const LoadedLibrary<ArchiveApi> library =
      load_shared_library<ArchiveApi>("libarchive.so.13", [](SymbolBinder& bind, ArchiveApi& f) {
        bind("archive_read_new", f.read_new);
        bind("archive_read_free", f.read_free);
        bind("archive_read_support_filter_all", f.read_support_filter_all);
        bind("archive_read_support_format_tar", f.read_support_format_tar);
        bind("archive_read_support_format_gnutar", f.read_support_format_gnutar);
        bind("archive_read_open_filename", f.read_open_filename);
        bind("archive_read_next_header", f.read_next_header);
        bind("archive_read_data_block", f.read_data_block);
        bind("archive_write_disk_new", f.write_disk_new);
        bind("archive_write_disk_set_options", f.write_disk_set_options);
        bind("archive_write_header", f.write_header);
        bind("archive_write_data_block", f.write_data_block);
        bind("archive_write_finish_entry", f.write_finish_entry);
        bind("archive_write_close", f.write_close);
        bind("archive_write_free", f.write_free);
        bind("archive_error_string", f.error_string);
        bind("archive_entry_pathname", f.entry_pathname);
        bind("archive_entry_filetype", f.entry_filetype);
        bind("archive_entry_hardlink", f.entry_hardlink);
        bind("archive_entry_symlink", f.entry_symlink);
        bind("archive_entry_perm", f.entry_perm);
        bind("archive_entry_set_pathname", f.entry_set_pathname);
        bind("archive_entry_set_perm", f.entry_set_perm);
      });
  if (!library.api) throw UpdateError("releases cannot be unpacked: " + library.error);
  return *library.api;
}

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Why `a` failed, as libarchive says it.
std::string error_of(const ArchiveApi& la, archive* a) {
  // libarchive returns null when it has recorded no message, and a std::string must not be built
  // from null.
  const char* text = la.error_string(a);
  return text != nullptr ? text : "unknown error";
}

// Copies one entry's data, counting it against `budget` (bytes still allowed
// of `limit`).
void copy_data(const ArchiveApi& la, archive* in, archive* out, std::uint64_t& budget,
               std::uint64_t limit) {
  // The block belongs to libarchive and is valid only until the next read, so each one is written
  // before the loop goes on.
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int r = la.read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return;
    if (r != ARCHIVE_OK) throw UpdateError("bad release archive: " + error_of(la, in));
    // Tested before the subtraction because `budget` is unsigned and would wrap. With 10 bytes
    // left, a block of 10 is accepted and leaves 0, while a block of 16 throws.
    if (size > budget) {
      throw UpdateError("the release archive unpacks to more than " + std::to_string(limit) +
                        " bytes");
    }
    budget -= size;
    if (la.write_data_block(out, block, size, offset) != ARCHIVE_OK) {
      throw UpdateError("could not unpack the release: " + error_of(la, out));
    }
  }
}

// Starts with a dot and not with "tallyden-", so remove_stale_versions can tell an unfinished
// unpacking from a version folder.
constexpr std::string_view kUnpackPrefix = ".tallyden-unpack-";

// A new folder named `prefix` + six random characters in `parent`.
fs::path make_unique_folder(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp writes the chosen characters over the X's in `pattern`, which then holds the real
  // name. It creates the folder for the owner alone (0700).
  if (mkdtemp(pattern.data()) == nullptr) {
    throw UpdateError("could not create the new version's folder: " + errno_text());
  }
  return pattern;
}

// Where the program sits in an unpacked release: the release's one version
// folder (tallyden-<version>/, as the release tooling makes it), or the top
// of the archive when the program is there.
fs::path release_folder(const fs::path& unpacked, const std::string& executable_name) {
  std::error_code error;
  // symlink_status does not follow links, so even a dangling link with the program's name counts
  // as found here; install() later refuses it because it is not a regular file.
  if (fs::exists(fs::symlink_status(unpacked / executable_name, error))) return unpacked;
  std::vector<fs::path> tops;
  for (const fs::directory_entry& entry : fs::directory_iterator(unpacked, error)) {
    tops.push_back(entry.path());
  }
  // Just one entry, and a real folder, counts as the version folder: an archive holding only
  // tallyden-1.0.5/ gives that folder. In other cases the top is returned, and install() fails if
  // the program is not there.
  if (tops.size() == 1 && !fs::is_symlink(fs::symlink_status(tops[0], error)) &&
      fs::is_directory(fs::symlink_status(tops[0], error))) {
    return tops[0];
  }
  return unpacked;
}

// Every symbolic link under `folder` must stay inside it, also once a version
// folder has been lifted out of the archive's top.
void check_links_inside(const fs::path& folder) {
  // The iterator does not enter linked folders. Its errors are thrown as filesystem_error, which
  // install() turns into UpdateError.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_symlink()) continue;
    const fs::path target = fs::read_symlink(entry.path());
    const fs::path from = entry.path().parent_path().lexically_relative(folder);
    // Resolved by text alone, relative to `folder`. A link tallyden-1.0.5/x to "../y" stays within
    // the archive and passes unpack_release, but from the version folder it resolves to "../y" and
    // is refused here.
    const fs::path resolved = (from / target).lexically_normal();
    if (target.is_absolute() || resolved.empty() || *resolved.begin() == "..") {
      throw UpdateError("the release archive holds a link out of its tree: " +
                        entry.path().lexically_relative(folder).string());
    }
  }
}

// Other version folders of earlier updates (neither in use nor just
// installed), and what an interrupted update left.
void remove_stale_versions(const Tree& tree, const fs::path& fresh) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(tree.root, error)) {
    const std::string name = entry.path().filename().string();
    // install() has already removed its own unpacking folder by now, so what carries this prefix
    // was left behind by another run.
    if (name.starts_with(kUnpackPrefix) && !entry.is_symlink(error)) {
      fs::remove_all(entry.path(), error);
      continue;
    }
    if (!name.starts_with("tallyden-") || entry.is_symlink(error) || !entry.is_directory(error)) {
      continue;
    }
    // The running version's folder is kept because the program still runs from it; a later update
    // removes it. The new folder is kept because `current` points to it.
    if (fs::equivalent(entry.path(), tree.folder, error) ||
        fs::equivalent(entry.path(), fresh, error)) {
      continue;
    }
    fs::remove_all(entry.path(), error);
  }
}

}  // namespace

void load_archive_library() {
  (void)archive_api();
}

void unpack_release(const fs::path& archive_path, const fs::path& destination,
                    UnpackLimits limits) {
  const ArchiveApi& la = archive_api();
  // The table's free functions serve as deleters, so both handles are released on every throw
  // below.
  ReadArchive in(la.read_new(), la.read_free);
  WriteArchive out(la.write_disk_new(), la.write_free);
  if (!in || !out) throw UpdateError("could not unpack the release: out of memory");
  // Compression is detected from the data, while the container is limited to the tar formats.
  la.read_support_filter_all(in.get());
  la.read_support_format_tar(in.get());
  la.read_support_format_gnutar(in.get());
  // The flags apply modes and times, and make libarchive itself refuse ".." and writing through
  // links, as a second check behind the ones below.
  la.write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                     ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (la.read_open_filename(in.get(), archive_path.c_str(), std::size_t{64} * 1024) != ARCHIVE_OK) {
    throw UpdateError("bad release archive: " + error_of(la, in.get()));
  }
  archive_entry* entry = nullptr;
  // One budget for the whole archive: copy_data lowers it across entries, so many small files
  // count the same as one large one.
  std::uint64_t budget = limits.bytes;
  for (int entries = 0;; ++entries) {
    const int r = la.read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) throw UpdateError("bad release archive: " + error_of(la, in.get()));
    // `entries` is the number accepted so far and the end of the archive is tested first. With a
    // limit of 3, three entries pass and a fourth header throws.
    if (entries == limits.entries) {
      throw UpdateError("the release archive holds more than " + std::to_string(limits.entries) +
                        " entries");
    }
    const char* raw_name = la.entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    const auto relative = safe_relative(name);
    if (!relative) throw UpdateError("the release archive holds an unsafe path: " + name);
    const auto type = la.entry_filetype(entry);
    // Hard links are asked for separately because the file type alone does not reveal them.
    // Devices, pipes and sockets fail the type test.
    if (la.entry_hardlink(entry) != nullptr ||
        (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)) {
      throw UpdateError("the release archive holds an unsupported entry: " + name);
    }
    if (type == AE_IFLNK) {
      const char* target = la.entry_symlink(entry);
      const fs::path link_target = target != nullptr ? fs::path(target) : fs::path();
      // A link's target is relative to the folder the link lies in: "a/b" pointing to "../../c"
      // resolves to "../c" and is refused, while "../c" resolves to "c" and passes.
      const auto inside = safe_relative((relative->parent_path() / link_target).string());
      if (link_target.empty() || link_target.is_absolute() || !inside) {
        throw UpdateError("the release archive holds a link out of its tree: " + name);
      }
    }
    if (*relative == ".") continue;  // the destination exists already
    la.entry_set_pathname(entry, (destination / *relative).c_str());
    // Drops write permission for group and others as well as the set-user-ID, set-group-ID and
    // sticky bits: 0777 and 04755 both become 0755, and 0666 becomes 0644.
    la.entry_set_perm(entry, la.entry_perm(entry) & 0755);
    if (la.write_header(out.get(), entry) != ARCHIVE_OK) {
      throw UpdateError("could not unpack the release: " + error_of(la, out.get()));
    }
    if (type == AE_IFREG) copy_data(la, in.get(), out.get(), budget, limits.bytes);
    if (la.write_finish_entry(out.get()) != ARCHIVE_OK) {
      throw UpdateError("could not unpack the release: " + error_of(la, out.get()));
    }
  }
  // Closed explicitly because libarchive applies some folder modes and times only now, and an
  // error while the handle is merely freed would go unnoticed.
  if (la.write_close(out.get()) != ARCHIVE_OK) {
    throw UpdateError("could not unpack the release: " + error_of(la, out.get()));
  }
}

LinuxTarballInstaller::LinuxTarballInstaller(fs::path running_executable,
                                             StartAndExit start_and_exit)
    : executable_(std::move(running_executable)), start_and_exit_(std::move(start_and_exit)) {
}

void LinuxTarballInstaller::ensure_installable() const {
  (void)per_user_tree(executable_);
  load_archive_library();  // before a download that could not be unpacked
}

void LinuxTarballInstaller::install(const fs::path& file, const PendingUpdate& update,
                                    const std::function<void()>& discard_download) {
  // Looked up again instead of kept from ensure_installable, since the tree may have changed
  // between the check and the installation.
  const Tree tree = per_user_tree(executable_);
  const std::string executable_name = fs::path(executable_).filename().string();

  // Unpacked aside first; the folder that holds the program then becomes the
  // new version's folder in one rename.
  const fs::path unpacked = make_unique_folder(tree.root, std::string(kUnpackPrefix));
  fs::path fresh;
  // `fresh` stays empty until its folder exists, so a failure before that removes the unpacking
  // folder alone.
  const auto clean_up = [&unpacked, &fresh] {
    std::error_code ignored;
    fs::remove_all(unpacked, ignored);
    if (!fresh.empty()) fs::remove_all(fresh, ignored);
  };
  try {
    unpack_release(file, unpacked);
    const fs::path program_folder = release_folder(unpacked, executable_name);
    check_links_inside(program_folder);
    // The random ending lets a version be installed again beside a folder of the same version, for
    // example as tallyden-1.0.5-Ab12Cd.
    fresh = make_unique_folder(tree.root, "tallyden-" + update.version + "-");
    if (::rename(program_folder.c_str(), fresh.c_str()) != 0) {  // over the empty folder
      throw UpdateError("could not move the new version in place: " + errno_text());
    }
    // Removes what is left around a lifted version folder. If the program was at the archive's
    // top, the whole folder has been renamed and nothing is left to delete.
    fs::remove_all(unpacked);
    const fs::path new_executable = fresh / executable_name;
    struct stat info {};
    // Checked before the switch, so `current` never comes to point to a folder without a program
    // the owner can execute. lstat makes a link in its place fail.
    if (::lstat(new_executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & S_IXUSR) == 0) {
      throw UpdateError("the release does not contain the program " + executable_name);
    }
    // The rename brought along the unpacked folder's mode, which is 0700 when the program lay at
    // the archive's top.
    fs::permissions(fresh, fs::perms(0755));

    // Point `current` at the new folder in one step: a new link, renamed over.
    const fs::path link = tree.root / kCurrentLink;
    const fs::path staged = tree.root / (".current-" + fresh.filename().string());
    fs::remove(staged);
    // The link holds the folder's name alone, so it still works if the whole tree is moved.
    fs::create_symlink(fresh.filename(), staged);
    if (::rename(staged.c_str(), link.c_str()) != 0) {
      // Saved first, because removing the staged link may change errno.
      const std::string error = errno_text();
      fs::remove(staged);
      throw UpdateError("could not switch to the new version: " + error);
    }
  } catch (const fs::filesystem_error& error) {
    clean_up();
    throw UpdateError(std::string("could not install the new version: ") + error.what());
  } catch (...) {
    // Errors other than filesystem ones, such as UpdateError, pass through unchanged after the
    // cleanup.
    clean_up();
    throw;
  }
  discard_download();  // nothing runs after the new version has started
  // Follows the switch, so older versions are deleted only once `current` leads to the new one.
  remove_stale_versions(tree, fresh);
  start_and_exit_(tree.root / kCurrentLink / executable_name);
}

fs::path running_executable_path() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  // An empty path stands for failure; per_user_tree reports it as an unknown location.
  return error ? fs::path() : path;
}

fs::path launch_path(const fs::path& executable) {
  std::error_code error;
  const fs::path folder = fs::canonical(executable, error).parent_path();
  if (error || executable.empty()) return executable;
  // Applies the same link test as per_user_tree but returns the path unchanged instead of
  // throwing. In an updatable tree, root/tallyden-1.0.4-a/tallyden becomes root/current/tallyden,
  // a path that outlasts the removal of old version folders.
  const fs::path link = folder.parent_path() / LinuxTarballInstaller::kCurrentLink;
  if (fs::is_symlink(fs::symlink_status(link, error)) && fs::equivalent(link, folder, error) &&
      !error) {
    return link / executable.filename();
  }
  return executable;
}

void start_and_exit(const fs::path& executable) {
  const std::string program = executable.string();
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};  // NOLINT: POSIX argv
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The new program gets its own session, so it is not tied to the terminal session of the one
  // that ends.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // The new version decides its web view's settings afresh.
  runtime::OtherProgramsEnvironment env;
  // posix_spawn returns the error number instead of setting errno, so the message below is made
  // from `error`.
  const int error = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, env.envp());
  posix_spawnattr_destroy(&attributes);
  // The new version is in place either way; the next start runs it.
  if (error != 0)
    throw UpdateError(std::string("could not start the new version: ") + std::strerror(error));
  // _exit runs no destructors or exit handlers and does not flush stdio, so buffered output is
  // written here. This is also why the download has to be discarded before the start.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace tallyden
