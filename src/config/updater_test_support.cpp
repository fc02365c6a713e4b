/*
 * Builds release fixtures in memory and captures what an updater hands over for installation.
 * Tarballs and signatures come back as strings, so a test can serve or alter them before any file
 * exists. The TMPDIR override and the recorded calls live in their objects, and the environment
 * change is process-wide.
 */
#include "config/updater_test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "config/minisign_test_support.h"

namespace tallyden::testing {

std::string make_tarball(const std::vector<TarEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(),
                                                              &archive_write_free);
  archive_write_set_format_pax_restricted(out.get());
  archive_write_add_filter_gzip(out.get());
  // libarchive writes into this fixed 4 MiB block (1 << 22 = 4,194,304 bytes) and cannot grow it,
  // so the compressed archive must fit. The string must not be resized until the archive is
  // closed.
  std::string buffer(1 << 22, '\0');
  std::size_t used = 0;
  if (archive_write_open_memory(out.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error("archive_write_open_memory failed");
  }
  for (const TarEntry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
    archive_entry_set_mtime(entry.get(), 1'772'625'600, 0);
    switch (e.kind) {
      case TarEntry::kFile:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The tar header precedes the data and carries its length, so the size has to be set
        // before the header is written.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::kFolder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::kSymlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.content.c_str());
        break;
      case TarEntry::kHardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // A hard link carries only its target's path; the data step below skips it because its
        // kind is not kFile.
        archive_entry_set_hardlink(entry.get(), e.content.c_str());
        break;
      case TarEntry::kFifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK) {
      throw std::runtime_error(archive_error_string(out.get()));
    }
    if (e.kind == TarEntry::kFile && !e.content.empty()) {
      archive_write_data(out.get(), e.content.data(), e.content.size());
    }
  }
  // Closing flushes the compressor and the end-of-archive blocks, so `used` is final only
  // afterwards and the trim must follow.
  archive_write_close(out.get());
  buffer.resize(used);
  return buffer;
}

std::string sign_release(const MinisignSigner& signer, std::string_view data,
                         std::string_view file_name, std::string_view version) {
  return signer.sign(data, SignatureKind::kPrehashed, release_trusted_comment(file_name, version));
}

ScopedTmpdir::ScopedTmpdir(const std::filesystem::path& folder) {
  // Copied before setenv, which may invalidate the pointer from getenv; an unset variable leaves
  // saved_ empty, so the destructor unsets it again.
  if (const char* saved = std::getenv("TMPDIR")) saved_ = saved;
  std::filesystem::create_directories(folder);
  ::setenv("TMPDIR", folder.c_str(), 1);
}

ScopedTmpdir::~ScopedTmpdir() {
  if (saved_) {
    ::setenv("TMPDIR", saved_->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

void RecordingInstaller::install(const std::filesystem::path& file, const PendingUpdate& update,
                                 const std::function<void()>& /*discard_download*/) {
  struct stat folder_info {};
  struct stat file_info {};
  ::stat(file.parent_path().c_str(), &folder_info);
  ::stat(file.c_str(), &file_info);
  // Content and modes are captured now, so they stay checkable after the download is deleted. The
  // 07777 mask drops the file-type bits: 0100644 is recorded as 0644.
  calls.push_back(
      {file, read_file(file), folder_info.st_mode & 07777U, file_info.st_mode & 07777U, update});
}

}  // namespace tallyden::testing
