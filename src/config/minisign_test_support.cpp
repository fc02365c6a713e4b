/*
 * Supplies temporary folders, whole-file reads and writes, and genuine signatures made by running
 * the minisign command. A signer creates its key pair on construction; each signing then writes
 * the data to a file, runs the command and reads the result back. The file names within a signer's
 * folder are fixed, so one signer must not sign from two threads at once. Failed commands become
 * exceptions, which keeps a test from going on with bad files.
 */
#include "config/minisign_test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config/minisign.h"

namespace tallyden::testing {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tallyden-test-XXXXXX";
  // mkdtemp() replaces the X's in place, so it needs the string's own writable buffer, which then
  // holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Folders made read-only by a test must become writable to be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The walk yields a folder before entering it, so the added rights apply in time. Links are
    // left out because permissions() would follow them and change a target outside this tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// Returns the program's exit code, or -1 when it could not be forked or waited for, or was ended
// by a signal. 127 means that the child failed to open its files or start the program. `argv` must
// not be empty.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& output_file) {
  // Built before the fork, so the child need not allocate. The pointers borrow from `argv`, and
  // execvp() needs the closing null.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));  // NOLINT
  args.push_back(nullptr);
  const std::string out = output_file.empty() ? std::string("/dev/null") : output_file.string();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // A program that reads its standard input gets end of file instead of waiting for someone to
    // type.
    const int in_fd = open("/dev/null", O_RDONLY);  // NOLINT: POSIX varargs
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);  // NOLINT
    if (in_fd < 0 || out_fd < 0) _exit(127);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    execvp(args[0], args.data());
    // Reached only when execvp() fails. _exit() skips the exit handlers and stream buffers copied
    // from the parent, which would otherwise run or be written twice.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait while the child still runs, so that case tries again.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  // An empty file sets the fail bit on `content`, but str() still returns the empty text.
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

MinisignSigner::MinisignSigner(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  // -W makes a key without a password, so that signing needs no prompt, and -f permits overwriting
  // existing key files.
  if (run_program({"minisign", "-G", "-W", "-f", "-p", (folder_ / "key.pub").string(), "-s",
                   (folder_ / "key.sec").string()}) != 0) {
    throw std::runtime_error("minisign -G failed");
  }
}

std::string MinisignSigner::public_key_base64() const {
  // Encodes the whole file with its comment line, the form from_base64() expects.
  return encode_base64(read_file(folder_ / "key.pub"));
}

std::string MinisignSigner::sign(std::string_view data, SignatureKind kind,
                                 const std::string& trusted_comment) const {
  // Each call overwrites both files; earlier results are unaffected because the signature is
  // returned as text.
  const std::filesystem::path file = folder_ / "payload";
  const std::filesystem::path sig = folder_ / "payload.minisig";
  write_file(file, data);
  std::vector<std::string> argv = {"minisign", "-S",           "-s", (folder_ / "key.sec").string(),
                                   "-m",       file.string(),  "-x", sig.string(),
                                   "-t",       trusted_comment};
  // -l asks for the "Ed" form, which signs the bytes themselves rather than their hash.
  if (kind == SignatureKind::kLegacy) argv.emplace_back("-l");
  if (run_program(argv) != 0) throw std::runtime_error("minisign -S failed");
  return read_file(sig);
}

}  // namespace tallyden::testing
