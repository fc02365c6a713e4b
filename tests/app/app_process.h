// The built program as a child process, driven through its test-only control
// channel and through X input (xdotool), for the GUI tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace tallyden::testing {

class AppProcess {
 public:
  // Starts the program with `env` added, in a fresh profile folder, or in
  // `folder` (one that an earlier AppProcess kept) to see what it left behind.
  explicit AppProcess(std::map<std::string, std::string> env = {}, std::string folder = {});
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // Sends one control command and waits for its answer (empty on timeout).
  std::string ask(const std::string& command,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Asks until `predicate` holds for the answer or the time is up; the last answer.
  template <typename Pred>
  std::string ask_until(const std::string& command, Pred predicate,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string last;
    do {
      last = ask(command);
      if (predicate(last)) return last;
      pause(100);
    } while (std::chrono::steady_clock::now() < end);
    return last;
  }

  // The exit status once the process ends within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  [[nodiscard]] bool running();
  // Ends the process at once (SIGKILL), as a crash or power loss would.
  void kill_hard();
  // Leaves the profile folder in place when this object goes away.
  void keep_folder() { keep_ = true; }
  [[nodiscard]] const std::string& folder() const { return dir_; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::string log() const;

  static void pause(int ms);

 private:
  pid_t pid_ = -1;
  std::string dir_;
  int next_tag_ = 1;
  std::optional<int> status_;
  bool keep_ = false;
};

// Runs a shell command line of the test (xdotool, xprop); its standard output.
std::string run(const std::string& command);

// The newest window titled exactly `title` (xdotool's id), or "" when none is
// found within 2 s. xdotool ends a search with an X error when some window
// goes while it looks through them, so a failed search is made again.
std::string window_named(const std::string& title);

}  // namespace tallyden::testing
