// Environment variables meant for the web view's processes only.
//
// WebKitGTK starts its web and network processes with this process's
// environment, and some of its settings exist only as variables. Any other
// program started from here (the desktop's browser, a new copy of this one)
// must get the environment the user gave: a browser built on the same engine
// would otherwise run without its compilers, its accessibility bus or its
// allocator, and a new copy would take the variables for the user's own.
//
//   set_for_web_view("JSC_useJIT", "0");              // kept if the user set it
//   OtherProgramsEnvironment env;                     // env.envp() for g_spawn / posix_spawn
#pragma once

#include <string>
#include <vector>

namespace tallyden::runtime {

// Sets `name` to `value` unless the environment has it already (the user's
// value is kept, and stays in other programs' environment).
void set_for_web_view(const char* name, const char* value);

// This process's environment without the variables that set_for_web_view
// set, in the form the spawn functions take (it owns its strings).
class OtherProgramsEnvironment {
 public:
  OtherProgramsEnvironment();
  // "NAME=value" each.
  [[nodiscard]] const std::vector<std::string>& entries() const { return entries_; }
  // Null-terminated, valid while this object lives.
  [[nodiscard]] char** envp() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace tallyden::runtime
