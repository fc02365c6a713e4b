/*
 * Takes a command name and JSON arguments and answers with a value or an error text. Names without
 * the `plugin:` prefix go to invoke_host_command, which decodes arguments and acts on the platform
 * without a permission check. Prefixed names go through resolve_module_command, which finds the
 * module and command and then asks the permission set. invoke and invoke_async share both steps
 * and differ in whether the module's call or call_async runs. The args functions return an error
 * text, or nothing on success, so callers test the result before using the decoded value.
 */
#include "host/router.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "host/placement.h"
#include "host/system_queries.h"

namespace tallyden::host {

namespace args {
namespace {

// Arguments that are not an object, such as an array or null, count as having no keys, so the
// caller reports a missing key. The pointer leads into `args` and is valid only as long as that
// is.
const json* find(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::string missing(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: command " + std::string(command) + " missing required key " + std::string(key);
}

// The JSON library's type name is `number` for whole and fractional values alike, so 3.5 given for
// an integer reads "invalid type: number, expected an integer".
std::string wrong_type(std::string_view key, std::string_view command, std::string_view expected,
                       const json& value) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: invalid type: " + value.type_name() + ", expected " + std::string(expected);
}

}  // namespace

// An explicit null counts as a missing key, not as a wrong type. `out` is written only on success,
// here and in the other decoders.
std::optional<std::string> number(const json& args, std::string_view key, std::string_view command,
                                  double& out) {
  const json* value = find(args, key);
  if (value == nullptr || value->is_null()) return missing(key, command);
  if (!value->is_number()) return wrong_type(key, command, "a number", *value);
  out = value->get<double>();
  return std::nullopt;
}

std::optional<std::string> string(const json& args, std::string_view key, std::string_view command,
                                  std::string& out) {
  const json* value = find(args, key);
  if (value == nullptr || value->is_null()) return missing(key, command);
  if (!value->is_string()) return wrong_type(key, command, "a string", *value);
  out = value->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> boolean(const json& args, std::string_view key, std::string_view command,
                                   bool& out) {
  const json* value = find(args, key);
  if (value == nullptr || value->is_null()) return missing(key, command);
  if (!value->is_boolean()) return wrong_type(key, command, "a boolean", *value);
  out = value->get<bool>();
  return std::nullopt;
}

std::optional<std::string> integer(const json& args, std::string_view key, std::string_view command,
                                   int& out) {
  const json* value = find(args, key);
  if (value == nullptr || value->is_null()) return missing(key, command);
  // A value stored as floating point is neither kind of integer, so 3.0 is refused just like 3.5.
  const bool fits =
      (value->is_number_integer() &&
       value->get<std::int64_t>() >= std::numeric_limits<int>::min() &&
       value->get<std::int64_t>() <= std::numeric_limits<int>::max()) ||
      (value->is_number_unsigned() &&
       value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()));
  if (!fits) return wrong_type(key, command, "an integer", *value);
  out = value->get<int>();
  return std::nullopt;
}

}  // namespace args

// The parameters are taken by value so that the coroutine holds its own copies; call only gets
// views and references to them.
Task<CommandResult> Module::call_async(std::string command, json args, CallContext context) {
  co_return call(command, args, context);
}

void Router::add_module(std::unique_ptr<Module> module) {
  modules_.push_back(std::move(module));
}

std::vector<std::string_view> Router::module_names() const {
  std::vector<std::string_view> names;
  for (const auto& m : modules_) names.push_back(m->name());
  return names;
}

CommandResult Router::invoke(const std::string& name, const json& args,
                             const CallContext& context) {
  if (!name.starts_with("plugin:")) return invoke_host_command(name, args);
  auto target = resolve_module_command(name, context);
  // A refusal is already the finished answer, so it is moved out of the local variant.
  if (auto* refused = std::get_if<CommandResult>(&target)) return std::move(*refused);
  const Target& found = std::get<Target>(target);
  return found.module->call(found.command, args, context);
}

Task<CommandResult> Router::invoke_async(std::string name, json args, CallContext context) {
  if (!name.starts_with("plugin:")) co_return invoke_host_command(name, args);
  auto target = resolve_module_command(name, context);
  if (auto* refused = std::get_if<CommandResult>(&target)) co_return std::move(*refused);
  // Copied out, and resolved before `context` is moved into the module's call, because the
  // permission check reads the context.
  const Target found = std::get<Target>(target);
  // Named, not a temporary inside co_await (GCC 12 mishandles those).
  Task<CommandResult> call =
      found.module->call_async(std::string(found.command), std::move(args), std::move(context));
  co_return co_await std::move(call);
}

// Names are compared exactly, with case. Arguments are decoded in order before anything acts, so a
// good `x` with a bad `y` leaves the panel where it is.
CommandResult Router::invoke_host_command(const std::string& name, const json& args) {
  if (name == "show_panel_at") {
    double x = 0;
    double y = 0;
    if (auto err = args::number(args, "x", name, x)) return CommandResult::error(*err);
    if (auto err = args::number(args, "y", name, y)) return CommandResult::error(*err);
    show_panel_at(platform_.windows(), x, y);
    return CommandResult::ok();
  }
  if (name == "hide_panel") {
    hide_panel(platform_.windows());
    return CommandResult::ok();
  }
  if (name == "open_url") {
    std::string url;
    if (auto err = args::string(args, "url", name, url)) return CommandResult::error(*err);
    open_url(platform_.system(), url);
    return CommandResult::ok();
  }
  if (name == "get_idle_time") return CommandResult::ok(get_idle_time(platform_.system()));
  if (name == "is_translocated") return CommandResult::ok(is_translocated(platform_.system()));
  return CommandResult::error("Command " + name + " not found");
}

std::variant<Router::Target, CommandResult> Router::resolve_module_command(
    const std::string& name, const CallContext& context) const {
  // Skips the 7 characters of `plugin:`. Both callers have tested for the prefix, so the name is
  // long enough. `plugin:window|set_size` then splits into `window` and `set_size`.
  const std::string_view rest = std::string_view(name).substr(7);
  const std::size_t bar = rest.find('|');
  if (bar != std::string_view::npos) {
    const std::string_view module_name = rest.substr(0, bar);
    const std::string_view command = rest.substr(bar + 1);
    for (const auto& m : modules_) {
      if (m->name() != module_name) continue;
      const auto commands = m->commands();
      const auto it = std::find(commands.begin(), commands.end(), command);
      // Ends in the same "not found" as an unknown module. The search stops at the first module
      // with the name, so a second one registered under it is not reached.
      if (it == commands.end()) break;
      // Asked only once the command is known to exist, and with the full name including the
      // prefix. An ungranted command therefore answers "not allowed", a misspelt one "not found".
      if (!config::is_granted(name, context.window_label, context.origin)) {
        return CommandResult::error("Command " + name + " not allowed by ACL");
      }
      // Keeps the module's view of the command, not the slice of `name`, so the target does not
      // depend on the caller's string.
      return Target{m.get(), *it};
    }
  }
  return CommandResult::error("Command " + name + " not found");
}

}  // namespace tallyden::host
