/*
 * Starts the program with a control folder of its own and talks to it through files there.
 * Requests go into the FIFO `in`, tagged answers are read back from the file `out`, and standard
 * output and error collect in `log`. Each wait is a polling loop with a deadline that also gives
 * up once the child has ended. running() is the one place that reaps the child, so the waits and
 * the destructor all go through it. The free functions at the end run shell commands for the
 * tests.
 */
#include "app_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tallyden::testing {

void AppProcess::pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

AppProcess::AppProcess(std::map<std::string, std::string> env, std::string folder)
    : dir_(std::move(folder)) {
  // A program that dies between our open and write of its control pipe must
  // fail the test, not end it.
  ::signal(SIGPIPE, SIG_IGN);
  // A folder passed in must already hold the FIFO `in`, because it is created only along with a
  // new folder.
  if (dir_.empty()) {
    char pattern[] = "/tmp/tallyden-gui.XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    if (mkfifo((dir_ + "/in").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  }
  // A fresh answer file: the tags start again at 1.
  std::ofstream(dir_ + "/out", std::ios::trunc).close();

  // These two overwrite what the caller passed, while the try_emplace calls below keep the
  // caller's value.
  env["TALLYDEN_TEST_CONTROL"] = dir_;
  env["XDG_DATA_HOME"] = dir_ + "/data";
  // A service that answers nothing, unless the test names one: the window,
  // tray and command tests need no account, only a well-formed configuration.
  env.try_emplace("XDG_CONFIG_HOME", dir_ + "/config");
  env.try_emplace("TALLYDEN_SERVICE_URL", "http://127.0.0.1:9");
  env.try_emplace("TALLYDEN_PUBLISHABLE_KEY", "sb_publishable_" + std::string(31, 'x'));
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // An inherited variable that `env` also sets is dropped, so its name does not appear twice:
    // `PATH=/usr/bin` is looked up as `PATH`.
    if (!env.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
  }
  for (const auto& [key, value] : env) {
    std::string entry = key;
    entry += '=';
    entry += value;
    entries.push_back(std::move(entry));
  }
  // Filled only once `entries` is complete, since a growing vector may move its strings and leave
  // these pointers dangling.
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string path = TALLYDEN_APP_PATH;
  std::array<char*, 2> argv = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log_path = dir_ + "/log";
  // Appending lets a second start on the same folder add to the log instead of overwriting it.
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + path);
}

AppProcess::~AppProcess() {
  if (running()) {
    kill(pid_, SIGTERM);
    // SIGTERM gives the program five seconds to end by itself; the wait after SIGKILL reaps it
    // before the folder is removed.
    if (!wait_exit(std::chrono::seconds(5))) {
      kill(pid_, SIGKILL);
      wait_exit(std::chrono::seconds(5));
    }
  }
  if (!keep_) std::system(("rm -rf '" + dir_ + "'").c_str());
}

void AppProcess::kill_hard() {
  if (!running()) return;
  kill(pid_, SIGKILL);
  wait_exit(std::chrono::seconds(10));
}

std::string AppProcess::ask(const std::string& command, std::chrono::milliseconds timeout) {
  const std::string tag = "t" + std::to_string(next_tag_++);
  const auto end = std::chrono::steady_clock::now() + timeout;
  // A blocking open would wait forever for a program that has died: wait for
  // its reader only while it runs, and only as long as the answer may take.
  int fd = -1;
  while ((fd = ::open((dir_ + "/in").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    // ENXIO means that nobody has the FIFO open for reading yet, as while the program starts; any
    // other error ends the attempt.
    if (errno != ENXIO || !running() || std::chrono::steady_clock::now() >= end) return "";
    pause(20);
  }
  // The first `page` request goes out as `t1 page`, and the line `t1 1` in `out` then returns `1`.
  const std::string request = tag + ' ' + command + '\n';
  ::fcntl(fd, F_SETFL, 0);
  const bool sent =
      ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
  ::close(fd);
  if (!sent) return "";
  while (std::chrono::steady_clock::now() < end) {
    // Reopened and read from the top each round, so lines added since the last look are found.
    std::ifstream out(dir_ + "/out");
    std::string line;
    while (std::getline(out, line)) {
      // The space after the tag keeps `t1` from matching an answer to `t10`.
      if (line.rfind(tag + " ", 0) == 0) return line.substr(tag.size() + 1);
    }
    if (!running()) return "";
    pause(50);
  }
  return "";
}

bool AppProcess::running() {
  // A child can be reaped only once, so later calls rely on the stored status.
  if (status_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // Death by a signal is reported the shell's way: SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return r == 0;
}

std::optional<int> AppProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    pause(50);
  }
  return status_;
}

std::string AppProcess::log() const {
  std::ifstream in(dir_ + "/log");
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The exit status is dropped, and trailing newlines and spaces are cut so that results compare
// directly with literals.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 512> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string window_named(const std::string& title) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (attempt > 0) AppProcess::pause(100);
    // The assignment carries xdotool's exit status, which a direct pipe into `tail` would hide; a
    // failed search thus prints nothing and is retried.
    std::string id = run("ids=$(xdotool search --name '^" + title +
                         "$' 2>/dev/null) && printf '%s\\n' \"$ids\" | tail -1");
    if (!id.empty()) return id;
  }
  return "";
}

}  // namespace tallyden::testing
