// Test helpers: private temporary folders, running a program without a
// shell, and real minisign key pairs and signatures made by Debian's minisign.
//
//   TempDir dir;
//   MinisignSigner signer(dir.path() / "release");
//   std::string sig = signer.sign("bytes");          // a prehashed signature file
//   auto key = MinisignPublicKey::from_base64(signer.public_key_base64());
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tallyden::testing {

// A fresh 0700 folder under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs `argv` (argv[0] looked up on PATH) with /dev/null as its input and
// waits; returns the exit status, or -1 when it could not run or was killed.
// Its output goes to `output_file` when given, else to /dev/null.
int run_program(const std::vector<std::string>& argv,
                const std::filesystem::path& output_file = {});

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

enum class SignatureKind { kPrehashed, kLegacy };

// A password-less minisign key pair generated in `folder`.
class MinisignSigner {
 public:
  explicit MinisignSigner(std::filesystem::path folder);

  // The Base64 of the public key file: the form the build carries.
  [[nodiscard]] std::string public_key_base64() const;
  // The key files, for the release tooling.
  [[nodiscard]] std::filesystem::path public_key_file() const { return folder_ / "key.pub"; }
  [[nodiscard]] std::filesystem::path secret_key_file() const { return folder_ / "key.sec"; }
  // The text of the signature file for `data`.
  [[nodiscard]] std::string sign(std::string_view data,
                                 SignatureKind kind = SignatureKind::kPrehashed,
                                 const std::string& trusted_comment = "release") const;

 private:
  std::filesystem::path folder_;
};

}  // namespace tallyden::testing
