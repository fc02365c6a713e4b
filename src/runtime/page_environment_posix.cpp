/*
 * Adds variables to this process's environment and remembers the names it added, so that a copy
 * can later be built without them. The set of names links the two steps, and one mutex guards it.
 */
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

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

}  // namespace

void set_for_web_view(const char* name, const char* value) {
  const std::lock_guard<std::mutex> hold(names_lock());
  // A variable that exists with an empty value also counts as set: it is kept and its name is not
  // recorded.
  if (std::getenv(name) != nullptr) return;
  if (setenv(name, value, 0) == 0) names_set_here().insert(name);
}

OtherProgramsEnvironment::OtherProgramsEnvironment() {
  {
    const std::lock_guard<std::mutex> hold(names_lock());
    const std::set<std::string>& ours = names_set_here();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      // Without a '=' find returns npos, and the whole entry becomes the name.
      const std::string name(text.substr(0, text.find('=')));
      if (!ours.contains(name)) entries_.emplace_back(*entry);
    }
  }
  pointers_.reserve(entries_.size() + 1);
  // Pointers are taken only once entries_ is complete: growth can move the strings, and short ones
  // may keep their characters inside the object.
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace tallyden::runtime
