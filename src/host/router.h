// Routes the page's command calls: the host's own five commands by exact
// name, and `plugin:<module>|<command>` to a module after the permission check.
//
//   Router router(platform);
//   router.add_module(make_window_module(platform.windows()));
//   CommandResult r = router.invoke("show_panel_at", {{"x", 10}, {"y", 20}},
//                                   {.window_label = "panel", .origin = Origin::kLocal});
//   CommandResult later = co_await router.invoke_async("plugin:updater|check", {}, context);
//
// invoke answers at once and suits callers that cannot wait; invoke_async
// also reaches commands that answer later (the updater's, over the network).
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/permission_set.h"
#include "platform/platform.h"
#include "runtime/task.h"

namespace tallyden::host {

using nlohmann::json;

// Where a call came from.
struct CallContext {
  std::string window_label{};
  config::Origin origin = config::Origin::kRemote;
};

// The answer to a call: a JSON value, or an error text.
class [[nodiscard]] CommandResult {
 public:
  static CommandResult ok(json value = nullptr) { return CommandResult(std::move(value), {}); }
  static CommandResult error(std::string text) { return CommandResult({}, std::move(text)); }

  [[nodiscard]] bool is_ok() const { return value_.has_value(); }
  [[nodiscard]] const json& value() const { return *value_; }
  [[nodiscard]] const std::string& error_text() const { return error_; }

 private:
  CommandResult(std::optional<json> value, std::string error)
      : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<json> value_;
  std::string error_;
};

// A group of `plugin:<name>|<command>` commands.
class Module {
 public:
  virtual ~Module() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Every command the module has, granted or not.
  [[nodiscard]] virtual std::span<const std::string_view> commands() const = 0;
  // The answer at once. A command that can only answer later says so here.
  virtual CommandResult call(std::string_view command, const json& args,
                             const CallContext& context) = 0;
  // The answer when it is ready; by default the synchronous one. The module
  // must outlive the task.
  virtual Task<CommandResult> call_async(std::string command, json args, CallContext context);
};

class Router {
 public:
  explicit Router(platform::Platform& platform) : platform_(platform) {}

  void add_module(std::unique_ptr<Module> module);
  [[nodiscard]] std::vector<std::string_view> module_names() const;

  CommandResult invoke(const std::string& name, const json& args, const CallContext& context);
  // The same names, checks and errors as invoke; the module's answer is
  // awaited. The router must outlive the task.
  Task<CommandResult> invoke_async(std::string name, json args, CallContext context);

 private:
  struct Target {
    Module* module;
    std::string_view command;  // the module's own spelling
  };

  CommandResult invoke_host_command(const std::string& name, const json& args);
  // The module command `name` names when the caller may run it, else the
  // error the call answers.
  [[nodiscard]] std::variant<Target, CommandResult> resolve_module_command(
      const std::string& name, const CallContext& context) const;

  platform::Platform& platform_;
  std::vector<std::unique_ptr<Module>> modules_;
};

// Argument decoding shared by the commands. Each names the argument and the
// command in its error text.
namespace args {
std::optional<std::string> number(const json& args, std::string_view key, std::string_view command,
                                  double& out);
std::optional<std::string> string(const json& args, std::string_view key, std::string_view command,
                                  std::string& out);
std::optional<std::string> boolean(const json& args, std::string_view key, std::string_view command,
                                   bool& out);
// A whole number that fits an int.
std::optional<std::string> integer(const json& args, std::string_view key, std::string_view command,
                                   int& out);
}  // namespace args

}  // namespace tallyden::host
