#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "runtime/log.h"
#include "runtime/page_environment.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace tallyden::runtime {
namespace {

std::mutex& names_lock() {
  static std::mutex lock;
  return lock;
}

std::set<std::string>& names_set_here() {
  static std::set<std::string> names;
  return names;
}

// Names the variables that a start again set, for the process it starts.
constexpr const char* kStartAgainNote = "TALLYDEN_SET_FOR_WEB_VIEW";

}  // namespace

void set_for_web_view(const char* name, const char* value) {
  const std::lock_guard<std::mutex> hold(names_lock());
  if (std::getenv(name) != nullptr) return;
  if (setenv(name, value, 0) == 0) names_set_here().insert(name);
}

void adopt_start_again_note() {
  const char* note = std::getenv(kStartAgainNote);
  if (note == nullptr) return;
  {
    const std::lock_guard<std::mutex> hold(names_lock());
    const std::string_view names(note);
    for (std::size_t at = 0; at <= names.size();) {
      const std::size_t end = std::min(names.find(',', at), names.size());
      // Only what is there: a note naming a variable that is gone sets nothing.
      const std::string name(names.substr(at, end - at));
      if (!name.empty() && std::getenv(name.c_str()) != nullptr) names_set_here().insert(name);
      at = end + 1;
    }
  }
  unsetenv(kStartAgainNote);
}

bool prepare_start_again(std::initializer_list<LoadTimeVariable> variables) {
  std::string note;
  for (const LoadTimeVariable& variable : variables) {
    if (std::getenv(variable.name) != nullptr) continue;
    set_for_web_view(variable.name, variable.value);
    if (!note.empty()) note += ',';
    note += variable.name;
  }
  if (note.empty()) return false;
  return setenv(kStartAgainNote, note.c_str(), 1) == 0;
}

void start_again_with(std::initializer_list<LoadTimeVariable> variables, char** argv) {
  adopt_start_again_note();
  if (!prepare_start_again(variables)) return;
  // By its own path, not /proc/self/exe: the process is named after the file
  // it runs (ps, top, pgrep show "tallyden", not "exe").
  std::string self(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (length > 0) {
    self.resize(static_cast<std::size_t>(length));
    execv(self.c_str(), argv);
  }
  // Goes on as it is: the web view's processes still get the variables.
  log::warn("could not start again:", std::strerror(errno));
  unsetenv(kStartAgainNote);
}

OtherProgramsEnvironment::OtherProgramsEnvironment() {
  {
    const std::lock_guard<std::mutex> hold(names_lock());
    const std::set<std::string>& ours = names_set_here();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const std::string name(text.substr(0, text.find('=')));
      if (!ours.contains(name)) entries_.emplace_back(*entry);
    }
  }
  pointers_.reserve(entries_.size() + 1);
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace tallyden::runtime
