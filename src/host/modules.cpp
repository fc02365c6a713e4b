/*
 * Builds the modules that answer the page's commands, each as a table from command names to small
 * handlers. A call enters through `call` or `call_async`, is looked up by name, has its JSON
 * arguments checked, and then reaches a service such as the window service, the tray registry or
 * the updater; the outcome travels back as a `CommandResult`. Bad arguments and failed operations
 * are reported as error results with a text for the page. The handlers keep references or pointers
 * to the services given to the factory functions, so those services must outlive the modules.
 * Updater steps run as coroutines and are reachable only through `call_async`.
 */
#include "host/modules.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "config/identity.h"
#include "host/placement.h"
#include "runtime/utf16.h"

namespace tallyden::host {

// Takes ownership of the icon, which must not be null because its id is read at once. Adding a
// second icon with the same id destroys the first, so a pointer got earlier from `find` for that
// id is then dangling.
void TrayRegistry::add(std::unique_ptr<platform::TrayIcon> icon) {
  // The id is copied out while `icon` still owns the object; after the move below `icon` is empty.
  std::string id = icon->id();
  icons_[id] = std::move(icon);
}

// Returns a borrowed pointer, or null for an unknown id. The registry keeps ownership, so callers
// look the icon up for each command instead of storing the pointer.
platform::TrayIcon* TrayRegistry::find(const std::string& id) const {
  auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second.get();
}

namespace {

using Handler = std::function<CommandResult(const json& args, const CallContext& context)>;
// A plain function that starts a free coroutine: the handler may capture
// references, the coroutine takes everything it uses by value or pointer.
using AsyncHandler = std::function<Task<CommandResult>(json args, CallContext context)>;

// A module made of a full command list and handlers for the commands it
// carries out; the rest answer a not-supported error.
class TableModule final : public Module {
 public:
  // The name is copied, but the command list is only viewed. The array behind `commands` must
  // therefore live as long as the module, which is why the factories declare theirs `static
  // constexpr`.
  TableModule(std::string_view name, std::span<const std::string_view> commands)
      : name_(name), commands_(commands) {}

  // Registers a handler for a command. `emplace` keeps the entry that is already there, so a
  // second registration under the same name is silently ignored. The name is not compared with
  // `commands_`, so a misspelled one compiles and leaves the real command answering not supported.
  void on(std::string_view command, Handler handler) {
    handlers_.emplace(std::string(command), std::move(handler));
  }
  // A command that answers only when its work is done.
  void on_async(std::string_view command, AsyncHandler handler) {
    // This table is separate from `handlers_`, and both call paths look here first. A name
    // registered in both tables would therefore behave as asynchronous.
    async_handlers_.emplace(std::string(command), std::move(handler));
  }

  [[nodiscard]] std::string_view name() const override { return name_; }
  // Gives the full declared list, including commands that have no handler and would answer an
  // error. It must not be read as the list of what works.
  [[nodiscard]] std::span<const std::string_view> commands() const override { return commands_; }

  // Runs a command to completion and returns its result. Nothing is waited for here, so a command
  // from the asynchronous table is refused instead of being started and abandoned.
  CommandResult call(std::string_view command, const json& args,
                     const CallContext& context) override {
    // The map is keyed by `std::string`, so the view is turned into a string for the lookup. This
    // test precedes the handler lookup so that asynchronous commands get their own message, not
    // the not-supported one.
    if (async_handlers_.contains(std::string(command))) {
      return CommandResult::error("plugin:" + name_ + "|" + std::string(command) +
                                  " answers only asynchronously; call it from the page");
    }
    auto it = handlers_.find(std::string(command));
    if (it == handlers_.end()) {
      // For the command `create` of the window module the text reads "plugin:window|create is not
      // supported on this platform".
      return CommandResult::error("plugin:" + name_ + "|" + std::string(command) +
                                  " is not supported on this platform");
    }
    return it->second(args, context);
  }

  // Serves both kinds of command, so a caller need not know which kind it has. The parameters are
  // taken by value because they must stay alive in the coroutine frame while the work is
  // suspended; references to the caller's objects could be dead by then.
  Task<CommandResult> call_async(std::string command, json args, CallContext context) override {
    auto it = async_handlers_.find(command);
    // With no asynchronous handler the call falls through to `call`, which runs the plain handler
    // or produces the not-supported error.
    if (it == async_handlers_.end()) co_return call(command, args, context);
    // The handler is called as an ordinary function and hands back a task. Keeping the task in a
    // local holds it in this coroutine's frame until its result has arrived.
    Task<CommandResult> answering = it->second(std::move(args), std::move(context));
    co_return co_await std::move(answering);
  }

 private:
  std::string name_;
  // A view of storage owned elsewhere; it may be empty, in which case the module declares no
  // commands.
  std::span<const std::string_view> commands_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, AsyncHandler> async_handlers_;
};

// The JSON library turns a braced list of pairs into an object when the first item of each pair is
// a string, so this yields `{"x": ..., "y": ...}` and not nested arrays.
json to_json(platform::Point p) {
  return {{"x", p.x}, {"y", p.y}};
}
json to_json(platform::Size s) {
  return {{"width", s.width}, {"height", s.height}};
}
// Bounds are flattened into `position` and `size` at the top level, while the work area keeps the
// same two keys nested under `workArea`. The page reads these exact key names.
json to_json(const platform::Monitor& m) {
  return {{"name", m.name},
          {"position", to_json(m.bounds.position)},
          {"size", to_json(m.bounds.size)},
          {"workArea",
           {{"position", to_json(m.work_area.position)}, {"size", to_json(m.work_area.size)}}},
          {"scaleFactor", m.scale_factor}};
}

// Turns an optional reading from a window into an answer. An empty optional means the reading
// failed and becomes an error, whatever the type.
template <typename T>
CommandResult answer(const std::optional<T>& value) {
  // This tests whether a value is present, not what it is. An optional holding `false` passes on
  // and answers `false`; only an empty one answers the error.
  if (!value) return CommandResult::error("the window did not answer");
  // Points and sizes go through the converters above, while other types are given to `ok`
  // directly. `if constexpr` discards the branch not chosen, so `ok` is never instantiated here
  // with a raw point or size.
  if constexpr (std::is_same_v<T, platform::Point> || std::is_same_v<T, platform::Size>) {
    return CommandResult::ok(to_json(*value));
  } else {
    return CommandResult::ok(*value);
  }
}

// Maps the success flag of a window operation to an answer. A success carries no value, and a
// failure carries one fixed text because a bool holds no reason.
CommandResult done(bool succeeded) {
  return succeeded ? CommandResult::ok() : CommandResult::error("the window operation failed");
}

// Decodes `{"Logical": {...}}` or `{"Physical": {...}}` with `keys` inside.
std::optional<std::string> unit_value(const json& args, std::string_view command,
                                      std::array<const char*, 2> keys, platform::SizeRequest& out) {
  // `find` is used only on an object; otherwise `it` is just a placeholder and the next test
  // returns before it is read.
  auto it = args.is_object() ? args.find("value") : args.end();
  if (!args.is_object() || it == args.end()) {
    return "invalid args `value` for command `" + std::string(command) + "`: command " +
           std::string(command) + " missing required key value";
  }
  // Logical is tried first, so if a value holds both unit keys the physical one is ignored.
  for (const auto& [unit_key, unit] :
       {std::pair{"Logical", platform::SizeRequest::Unit::kLogical},
        std::pair{"Physical", platform::SizeRequest::Unit::kPhysical}}) {
    if (!it->is_object() || !it->contains(unit_key)) continue;
    const json& inner = (*it)[unit_key];
    double a = 0;
    double b = 0;
    // The parameter called `args` does not hide the namespace here, because a name before `::` is
    // looked up only among namespaces and types.
    if (auto err = args::number(inner, keys[0], command, a)) return err;
    if (auto err = args::number(inner, keys[1], command, b)) return err;
    // `out` is written only after both numbers were read, so a failed decode leaves the caller's
    // request untouched. The first key always lands in `width` and the second in `height`, even
    // when the keys are `x` and `y`.
    out = {unit, a, b};
    // An empty optional means success here; a filled one is the error text.
    return std::nullopt;
  }
  return "invalid args `value` for command `" + std::string(command) +
         "`: expected {\"Logical\": ...} or {\"Physical\": ...}";
}

}  // namespace

std::unique_ptr<Module> make_window_module(platform::WindowService& windows) {
  // The array size must be kept in step with the list. One name too many does not compile, but one
  // too few leaves an empty string at the end, which `commands()` would then report as a command.
  static constexpr std::array<std::string_view, 72> kCommands = {"available_monitors",
                                                                 "center",
                                                                 "close",
                                                                 "create",
                                                                 "current_monitor",
                                                                 "cursor_position",
                                                                 "destroy",
                                                                 "get_all_windows",
                                                                 "hide",
                                                                 "inner_position",
                                                                 "inner_size",
                                                                 "internal_toggle_maximize",
                                                                 "is_always_on_top",
                                                                 "is_closable",
                                                                 "is_decorated",
                                                                 "is_enabled",
                                                                 "is_focused",
                                                                 "is_fullscreen",
                                                                 "is_maximizable",
                                                                 "is_maximized",
                                                                 "is_minimizable",
                                                                 "is_minimized",
                                                                 "is_resizable",
                                                                 "is_visible",
                                                                 "maximize",
                                                                 "minimize",
                                                                 "monitor_from_point",
                                                                 "outer_position",
                                                                 "outer_size",
                                                                 "primary_monitor",
                                                                 "request_user_attention",
                                                                 "scale_factor",
                                                                 "set_always_on_bottom",
                                                                 "set_always_on_top",
                                                                 "set_background_color",
                                                                 "set_badge_count",
                                                                 "set_closable",
                                                                 "set_content_protected",
                                                                 "set_cursor_grab",
                                                                 "set_cursor_icon",
                                                                 "set_cursor_position",
                                                                 "set_cursor_visible",
                                                                 "set_decorations",
                                                                 "set_effects",
                                                                 "set_enabled",
                                                                 "set_focus",
                                                                 "set_focusable",
                                                                 "set_fullscreen",
                                                                 "set_icon",
                                                                 "set_ignore_cursor_events",
                                                                 "set_max_size",
                                                                 "set_maximizable",
                                                                 "set_min_size",
                                                                 "set_minimizable",
                                                                 "set_position",
                                                                 "set_progress_bar",
                                                                 "set_resizable",
                                                                 "set_shadow",
                                                                 "set_size",
                                                                 "set_size_constraints",
                                                                 "set_skip_taskbar",
                                                                 "set_theme",
                                                                 "set_title",
                                                                 "set_visible_on_all_workspaces",
                                                                 "show",
                                                                 "start_dragging",
                                                                 "start_resize_dragging",
                                                                 "theme",
                                                                 "title",
                                                                 "toggle_maximize",
                                                                 "unmaximize",
                                                                 "unminimize"};
  auto module = std::make_unique<TableModule>("window", kCommands);

  // Every window command names its target by `label`, defaulting to the caller.
  using WindowFn = std::function<CommandResult(platform::Window&, const json&)>;
  // Wraps a window operation in the lookup of its target, so the operations below receive a live
  // reference and need no null check. The wrapper keeps `command` as a view, which works because
  // the names passed are string literals that last for the whole run.
  auto with_window = [&windows](std::string_view command, WindowFn fn) -> Handler {
    return [&windows, command, fn = std::move(fn)](const json& args, const CallContext& context) {
      // Starts from the window that made the call. A `label` in the arguments overwrites it, so
      // one window can act on another; a label that cannot be read is an error and does not fall
      // back to the caller.
      std::string label = context.window_label;
      if (args.is_object() && args.contains("label")) {
        if (auto err = args::string(args, "label", command, label)) {
          return CommandResult::error(*err);
        }
      }
      // The window is looked up again on each call and no pointer is kept between calls, so a
      // window that the service no longer finds gives an error here.
      platform::Window* window = windows.find(label);
      if (window == nullptr) return CommandResult::error("window not found: " + label);
      return fn(*window, args);
    };
  };
  auto& m = *module;
  m.on("center", with_window("center", [](auto& w, auto&) { return done(w.center()); }));
  m.on("hide", with_window("hide", [](auto& w, auto&) { return done(w.hide()); }));
  m.on("show", with_window("show", [](auto& w, auto&) { return done(w.show()); }));
  m.on("set_focus", with_window("set_focus", [](auto& w, auto&) { return done(w.focus()); }));
  m.on("internal_toggle_maximize", with_window("internal_toggle_maximize", [](auto& w, auto&) {
         return done(w.toggle_maximize());
       }));
  m.on("start_dragging",
       with_window("start_dragging", [](auto& w, auto&) { return done(w.start_dragging()); }));
  m.on(
      "start_resize_dragging",
      with_window("start_resize_dragging", [](platform::Window& w, const json& a) {
        // These names are part of the page's protocol and are compared exactly: "North" matches,
        // while "north" falls through to the unknown edge error below.
        static constexpr std::array<std::pair<std::string_view, platform::ResizeEdge>, 8> kEdges = {
            {{"North", platform::ResizeEdge::kNorth},
             {"South", platform::ResizeEdge::kSouth},
             {"East", platform::ResizeEdge::kEast},
             {"West", platform::ResizeEdge::kWest},
             {"NorthEast", platform::ResizeEdge::kNorthEast},
             {"NorthWest", platform::ResizeEdge::kNorthWest},
             {"SouthEast", platform::ResizeEdge::kSouthEast},
             {"SouthWest", platform::ResizeEdge::kSouthWest}}};
        std::string edge;
        if (auto err = args::string(a, "value", "start_resize_dragging", edge)) {
          return CommandResult::error(*err);
        }
        // The first matching name starts the drag and returns at once; the code after the loop is
        // reached only when no name matched.
        for (const auto& [name, value] : kEdges) {
          if (name == edge) return done(w.start_resize_dragging(value));
        }
        return CommandResult::error(
            "invalid args `value` for command `start_resize_dragging`: "
            "unknown edge " +
            edge);
      }));
  m.on("set_resizable", with_window("set_resizable", [](platform::Window& w, const json& a) {
         // The initial `false` is never applied on its own: a failed read returns before the
         // window is touched.
         bool value = false;
         if (auto err = args::boolean(a, "value", "set_resizable", value)) {
           return CommandResult::error(*err);
         }
         return done(w.set_resizable(value));
       }));
  m.on("set_size", with_window("set_size", [](platform::Window& w, const json& a) {
         platform::SizeRequest size;
         if (auto err = unit_value(a, "set_size", {"width", "height"}, size)) {
           return CommandResult::error(*err);
         }
         // The test is written as "not all within range" so that a NaN, for which each comparison
         // is false, is refused as well. Zero, negative numbers and 1000000 are refused, while
         // 999999 passes. The limit applies to the numbers as given, before any unit conversion.
         if (!(size.width > 0 && size.height > 0 && size.width < 1e6 && size.height < 1e6)) {
           return CommandResult::error(
               "invalid args `value` for command `set_size`: size out of range");
         }
         // The unit stays inside the request, so the numbers are passed on unscaled, unlike in
         // `set_position`.
         return done(w.set_size(size));
       }));
  m.on("set_position", with_window("set_position", [](platform::Window& w, const json& a) {
         // A size request doubles as a carrier for the position: `width` holds x and `height`
         // holds y.
         platform::SizeRequest pos;
         if (auto err = unit_value(a, "set_position", {"x", "y"}, pos)) {
           return CommandResult::error(*err);
         }
         // Physical coordinates keep the factor 1.0 and pass unscaled. Logical ones are multiplied
         // by the window's own scale factor, or by 1.0 if that cannot be read.
         double scale = 1.0;
         if (pos.unit == platform::SizeRequest::Unit::kLogical)
           scale = w.scale_factor().value_or(1.0);
         // A logical position of x 100 and y 40 on a window with scale factor 1.25 becomes 125 and
         // 50 before the conversion to screen coordinates.
         return done(w.move_outer(
             {to_screen_coordinate(pos.width * scale), to_screen_coordinate(pos.height * scale)}));
       }));
  // The title is not passed through `answer`, so this command has no "did not answer" case; an
  // unknown window is still an error.
  m.on("title", with_window("title", [](auto& w, auto&) { return CommandResult::ok(w.title()); }));
  m.on("is_visible",
       with_window("is_visible", [](auto& w, auto&) { return answer(w.is_visible()); }));
  m.on("is_focused",
       with_window("is_focused", [](auto& w, auto&) { return answer(w.is_focused()); }));
  m.on("is_maximized",
       with_window("is_maximized", [](auto& w, auto&) { return answer(w.is_maximized()); }));
  m.on("is_minimized",
       with_window("is_minimized", [](auto& w, auto&) { return answer(w.is_minimized()); }));
  m.on("is_fullscreen",
       with_window("is_fullscreen", [](auto& w, auto&) { return answer(w.is_fullscreen()); }));
  m.on("is_resizable",
       with_window("is_resizable", [](auto& w, auto&) { return answer(w.is_resizable()); }));
  m.on("is_decorated",
       with_window("is_decorated", [](auto& w, auto&) { return answer(w.is_decorated()); }));
  m.on("is_always_on_top", with_window("is_always_on_top", [](auto& w, auto&) {
         return answer(w.is_always_on_top());
       }));
  // Fixed by the window definition: the page cannot change them.
  m.on("is_closable", with_window("is_closable", [](auto&, auto&) {
         return CommandResult::ok(config::kPanelWindow.closable);
       }));
  m.on("is_maximizable", with_window("is_maximizable", [](auto&, auto&) {
         return CommandResult::ok(config::kPanelWindow.maximizable);
       }));
  m.on("is_minimizable", with_window("is_minimizable", [](auto&, auto&) {
         return CommandResult::ok(config::kPanelWindow.minimizable);
       }));
  // Answers true for a window that is found, without asking the window itself.
  m.on("is_enabled",
       with_window("is_enabled", [](auto&, auto&) { return CommandResult::ok(true); }));
  m.on("theme", with_window("theme", [](auto& w, auto&) { return answer(w.theme()); }));
  m.on("scale_factor",
       with_window("scale_factor", [](auto& w, auto&) { return answer(w.scale_factor()); }));
  m.on("inner_size",
       with_window("inner_size", [](auto& w, auto&) { return answer(w.inner_size()); }));
  m.on("outer_size",
       with_window("outer_size", [](auto& w, auto&) { return answer(w.outer_size()); }));
  m.on("inner_position",
       with_window("inner_position", [](auto& w, auto&) { return answer(w.inner_position()); }));
  m.on("outer_position",
       with_window("outer_position", [](auto& w, auto&) { return answer(w.outer_position()); }));
  // Concerns all windows, so it skips the target lookup and ignores any `label` argument.
  m.on("get_all_windows", [&windows](const json&, const CallContext&) {
    // Created explicitly as an array so that having no windows answers `[]`; a default-constructed
    // value would answer null.
    json labels = json::array();
    for (platform::Window* w : windows.all()) labels.push_back(w->label());
    return CommandResult::ok(labels);
  });
  m.on("available_monitors", [&windows](const json&, const CallContext&) {
    json list = json::array();
    // `value_or` returns the vector by value, so the loop owns a complete list even though the
    // optional it came from is gone. A failed query gives an empty list, which the page cannot
    // tell from having no monitors.
    for (const auto& monitor : windows.monitors().value_or(std::vector<platform::Monitor>{}))
      list.push_back(to_json(monitor));
    return CommandResult::ok(list);
  });
  m.on("primary_monitor", [&windows](const json&, const CallContext&) {
    auto monitor = windows.primary_monitor();
    // Both arms are given the type `json`, which the conditional operator needs. Having no primary
    // monitor is a normal answer of null, not an error.
    return CommandResult::ok(monitor ? to_json(*monitor) : json(nullptr));
  });
  m.on("cursor_position", [&windows](const json&, const CallContext&) {
    auto point = windows.cursor_position();
    // Unlike the monitor queries, an unknown position is reported as an error, so the page never
    // gets null in place of coordinates.
    return point ? CommandResult::ok(to_json(*point))
                 : CommandResult::error("the pointer position is unknown");
  });
  // Both coordinates are read before the monitor list is fetched, so bad arguments cost no query.
  // A point outside every monitor answers null.
  m.on("monitor_from_point", [&windows](const json& a, const CallContext&) {
    double x = 0;
    double y = 0;
    if (auto err = args::number(a, "x", "monitor_from_point", x)) return CommandResult::error(*err);
    if (auto err = args::number(a, "y", "monitor_from_point", y)) return CommandResult::error(*err);
    // The list is held in a named local so that it is still alive when `*hit` is read below.
    // Passing it as a temporary would end its life before the conversion.
    const auto monitors = windows.monitors().value_or(std::vector<platform::Monitor>{});
    const auto* hit =
        monitor_containing(monitors, {to_screen_coordinate(x), to_screen_coordinate(y)});
    return CommandResult::ok(hit != nullptr ? to_json(*hit) : json(nullptr));
  });
  m.on("current_monitor",
       with_window("current_monitor", [&windows](platform::Window& w, const json&) {
         const auto monitors = windows.monitors().value_or(std::vector<platform::Monitor>{});
         // The monitor is chosen by this one point alone, not by the largest overlap. A window
         // lying across two monitors belongs to the one that contains its outer position, and null
         // is answered if the position cannot be read or lies on no monitor.
         const auto pos = w.outer_position();
         const auto* hit = pos ? monitor_containing(monitors, *pos) : nullptr;
         return CommandResult::ok(hit != nullptr ? to_json(*hit) : json(nullptr));
       }));
  return module;
}

// The commands here treat a web view and its window as one thing, so no separate web view objects
// are tracked.
std::unique_ptr<Module> make_webview_module(platform::WindowService& windows) {
  static constexpr std::array<std::string_view, 13> kCommands = {"clear_all_browsing_data",
                                                                 "create_webview",
                                                                 "create_webview_window",
                                                                 "get_all_webviews",
                                                                 "internal_toggle_devtools",
                                                                 "print",
                                                                 "reparent",
                                                                 "set_webview_focus",
                                                                 "set_webview_position",
                                                                 "set_webview_size",
                                                                 "set_webview_zoom",
                                                                 "webview_position",
                                                                 "webview_size"};
  auto module = std::make_unique<TableModule>("webview", kCommands);
  module->on("get_all_webviews", [&windows](const json&, const CallContext&) {
    json list = json::array();
    for (platform::Window* w : windows.all()) {
      // `list` is already an array, so the two pairs are appended as one object. Both keys carry
      // the same label because a web view shares the label of its window.
      list.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
    }
    return CommandResult::ok(list);
  });
  // The web view fills its window: its size is the window's content size.
  module->on("webview_size", [&windows](const json&, const CallContext& context) {
    platform::Window* w = windows.find(context.window_label);
    return w != nullptr ? answer(w->inner_size()) : CommandResult::error("window not found");
  });
  // Follows from the view filling its window: its origin is always the corner of the content area.
  // No window is looked up, so this cannot fail.
  module->on("webview_position", [](const json&, const CallContext&) {
    return CommandResult::ok(to_json(platform::Point{0, 0}));
  });
  return module;
}

std::unique_ptr<Module> make_tray_module(TrayRegistry& trays) {
  static constexpr std::array<std::string_view, 11> kCommands = {"get_by_id",
                                                                 "new",
                                                                 "remove_by_id",
                                                                 "set_icon",
                                                                 "set_icon_as_template",
                                                                 "set_menu",
                                                                 "set_show_menu_on_left_click",
                                                                 "set_temp_dir_path",
                                                                 "set_title",
                                                                 "set_tooltip",
                                                                 "set_visible"};
  auto module = std::make_unique<TableModule>("tray", kCommands);
  // Answers the id itself when the icon exists and null otherwise. The page then sends that id
  // back as `rid` in the commands below.
  module->on("get_by_id", [&trays](const json& a, const CallContext&) {
    std::string id;
    if (auto err = args::string(a, "id", "get_by_id", id)) return CommandResult::error(*err);
    return CommandResult::ok(trays.find(id) != nullptr ? json(id) : json(nullptr));
  });
  // Does for icons what `with_window` does for windows: it reads the target, looks it up on each
  // call and hands over a reference. There is no default target, so `rid` must be given.
  auto with_icon = [&trays](std::string_view command,
                            std::function<CommandResult(platform::TrayIcon&, const json&)> fn) {
    return [&trays, command, fn = std::move(fn)](const json& a, const CallContext&) {
      std::string id;
      // The handle is a string, the same id under which the registry stores the icon.
      if (auto err = args::string(a, "rid", command, id)) return CommandResult::error(*err);
      platform::TrayIcon* icon = trays.find(id);
      if (icon == nullptr) return CommandResult::error("tray icon not found: " + id);
      return fn(*icon, a);
    };
  };
  // Text commands accept null to clear the text.
  auto text_of = [](const json& a, const char* key) {
    return a.is_object() && a.contains(key) && a[key].is_string() ? a[key].get<std::string>()
                                                                  : std::string();
  };
  // `text_of` is captured by copy because the handler outlives this function and its locals.
  module->on("set_tooltip", with_icon("set_tooltip", [text_of](auto& icon, const json& a) {
               (void)icon.set_tooltip(text_of(a, "tooltip"));
               // The setter's own result is dropped, so this answer says that the icon was found
               // and the call made, not that the text changed.
               return CommandResult::ok();
             }));
  module->on("set_title", with_icon("set_title", [text_of](auto& icon, const json& a) {
               (void)icon.set_title(text_of(a, "title"));
               return CommandResult::ok();
             }));
  module->on("set_visible", with_icon("set_visible", [](auto& icon, const json& a) {
               bool visible = true;
               // The decoded flag is applied only if the read succeeds; otherwise the icon keeps
               // its present state.
               if (auto err = args::boolean(a, "visible", "set_visible", visible)) {
                 return CommandResult::error(*err);
               }
               (void)icon.set_visible(visible);
               return CommandResult::ok();
             }));
  return module;
}

std::unique_ptr<Module> make_app_module() {
  static constexpr std::array<std::string_view, 13> kCommands = {"app_framework_version",
                                                                 "app_hide",
                                                                 "app_show",
                                                                 "bundle_type",
                                                                 "default_window_icon",
                                                                 "fetch_data_store_identifiers",
                                                                 "identifier",
                                                                 "name",
                                                                 "register_listener",
                                                                 "remove_data_store",
                                                                 "remove_listener",
                                                                 "set_app_theme",
                                                                 "version"};
  auto module = std::make_unique<TableModule>("app", kCommands);
  // Builds a handler that answers a fixed text. Only a view is captured, so the text must last as
  // long as the module; a fresh string is made from it on each call.
  auto constant = [](std::string_view value) {
    return
        [value](const json&, const CallContext&) { return CommandResult::ok(std::string(value)); };
  };
  module->on("name", constant(config::kIdentity.product_name));
  module->on("version", constant(config::kIdentity.version));
  module->on("identifier", constant(config::kIdentity.identifier));
  // Answers the same text as `version`, so the page sees the two change together.
  module->on("app_framework_version", constant(config::kIdentity.version));
  // Null is a successful answer here, distinct from the error that a command without a handler
  // gives.
  module->on("bundle_type",
             [](const json&, const CallContext&) { return CommandResult::ok(nullptr); });
  return module;
}

std::unique_ptr<Module> make_process_module(platform::System& system) {
  static constexpr std::array<std::string_view, 2> kCommands = {"exit", "restart"};
  auto module = std::make_unique<TableModule>("process", kCommands);
  module->on("exit", [&system](const json& a, const CallContext&) {
    int code = 0;
    // The code is optional: without it, or with arguments that are not an object, the exit code
    // stays 0.
    if (a.is_object() && a.contains("code")) {
      // Checked by JSON type, before the conversion. The number `3` passes, while `3.0`, the
      // string "3" and an explicit null are refused, and then no exit is requested.
      if (!a["code"].is_number_integer()) {
        return CommandResult::error("invalid args `code` for command `exit`: expected an integer");
      }
      code = a["code"].get<int>();
    }
    system.request_exit(code);
    return CommandResult::ok();
  });
  module->on("restart", [&system](const json&, const CallContext&) {
    // Here the system call reports whether it worked, so a failure reaches the page; `exit` has no
    // such path.
    return system.restart() ? CommandResult::ok() : CommandResult::error("restart failed");
  });
  return module;
}

std::unique_ptr<Module> make_path_module() {
  static constexpr std::array<std::string_view, 9> kCommands = {
      "basename",  "dirname", "extname",           "is_absolute", "join",
      "normalize", "resolve", "resolve_directory", "sep"};
  auto module = std::make_unique<TableModule>("path", kCommands);
  namespace fs = std::filesystem;
  // Reads the `path` argument and converts it from UTF-8 before the operation runs. The operations
  // themselves work on the text of the path, so the path need not exist.
  auto with_path = [](std::string_view command, std::function<CommandResult(const fs::path&)> fn) {
    return [command, fn = std::move(fn)](const json& a, const CallContext&) {
      std::string path;
      if (auto err = args::string(a, "path", command, path)) return CommandResult::error(*err);
      return fn(path_from_utf8(path));
    };
  };
  module->on("basename", with_path("basename", [](const fs::path& p) {
               return CommandResult::ok(path_utf8(p.lexically_normal().filename()));
             }));
  // Takes the path as given, while `basename` normalizes first. For "a/b/c.txt" the result is the
  // part "a/b".
  module->on("dirname", with_path("dirname", [](const fs::path& p) {
               return CommandResult::ok(path_utf8(p.parent_path()));
             }));
  module->on("extname", with_path("extname", [](const fs::path& p) {
               // The extension comes with its leading dot and is the last one only:
               // "report.tar.gz" gives ".gz". A name such as ".profile" counts as having none.
               const std::string ext = path_utf8(p.extension());
               // This must come before the `substr(1)`, which throws on an empty string. With
               // ".gz" the page gets "gz"; a name ending in a bare dot gets an empty string, not
               // this error.
               if (ext.empty()) return CommandResult::error("the path has no extension");
               return CommandResult::ok(ext.substr(1));
             }));
  module->on("is_absolute", with_path("is_absolute", [](const fs::path& p) {
               return CommandResult::ok(p.is_absolute());
             }));
  // Resolves `.` and `..` purely by text, without following links on disk. The path "a/./b/../c"
  // is reduced to the parts a and c.
  module->on("normalize", with_path("normalize", [](const fs::path& p) {
               return CommandResult::ok(path_utf8(p.lexically_normal()));
             }));
  module->on("join", [](const json& a, const CallContext&) {
    // The three tests run in this order because `contains` must precede the constant index, and
    // the index must precede the type test.
    if (!a.is_object() || !a.contains("paths") || !a["paths"].is_array()) {
      return CommandResult::error("invalid args `paths` for command `join`: expected a list");
    }
    fs::path joined;
    for (const json& part : a["paths"]) {
      // One part that is not a string fails the whole command; no partly joined path is answered.
      if (!part.is_string()) {
        return CommandResult::error("invalid args `paths` for command `join`: expected strings");
      }
      // `/=` adds a separator where needed, but a part with its own root replaces what was joined
      // so far: "a" followed by "/b" gives "/b", not "a/b".
      joined /= path_from_utf8(part.get<std::string>());
    }
    // Normalizing comes last so that `..` in a later part can cancel an earlier one: "a", "b" and
    // "../c" give the parts a and c. An empty list answers an empty string.
    return CommandResult::ok(path_utf8(joined.lexically_normal()));
  });
  return module;
}

namespace {

// An outcome holds either an error text or a value, told apart by type. `T` therefore cannot be
// `std::string`, since the lookup by type would no longer be unique and would not compile.
template <typename T>
CommandResult from_outcome(const config::Outcome<T>& outcome) {
  if (const auto* err = std::get_if<std::string>(&outcome)) return CommandResult::error(*err);
  // `std::monostate` stands for an outcome with nothing to report, so the answer carries no value.
  if constexpr (std::is_same_v<T, std::monostate>) {
    return CommandResult::ok();
  } else {
    return CommandResult::ok(std::get<T>(outcome));
  }
}

}  // namespace

// The module keeps no state of its own: each command asks the login item afresh, and its error
// text goes to the page unchanged.
std::unique_ptr<Module> make_autostart_module(config::LoginItem& login_item) {
  static constexpr std::array<std::string_view, 3> kCommands = {"disable", "enable", "is_enabled"};
  auto module = std::make_unique<TableModule>("autostart", kCommands);
  module->on("is_enabled", [&login_item](const json&, const CallContext&) {
    return from_outcome(login_item.is_enabled());
  });
  module->on("enable", [&login_item](const json&, const CallContext&) {
    return from_outcome(login_item.enable());
  });
  module->on("disable", [&login_item](const json&, const CallContext&) {
    return from_outcome(login_item.disable());
  });
  return module;
}

namespace {

// An updater failure answers its text to the page.
Task<CommandResult> check_for_update(config::Updater* updater) {
  std::string failure;
  try {
    // The check is started inside the `try`, so an exception thrown while creating the task is
    // caught like one thrown while waiting for it.
    Task<std::optional<config::UpdateRecord>> checking = updater->check();
    const std::optional<config::UpdateRecord> record = co_await std::move(checking);
    // Having no record is a success that answers null, so the page can tell it from a failed
    // check.
    co_return CommandResult::ok(record ? record->to_json() : json(nullptr));
  } catch (const std::exception& e) {
    // The text is copied because `what()` points into the exception, which may be gone once the
    // handler ends. Exceptions not derived from `std::exception` are not turned into answers here.
    failure = e.what();
  }
  co_return CommandResult::error(std::move(failure));
}

// A new enumerator also needs its own branch in `run_update_step`, where any value other than the
// first two runs the combined step.
enum class UpdateStep { kDownload, kInstall, kDownloadAndInstall };

Task<CommandResult> run_update_step(config::Updater* updater, UpdateStep step, int rid) {
  std::string failure;
  try {
    // Only the chosen branch is evaluated, so exactly one task is created. It is held in the frame
    // until it has finished.
    Task<void> running = step == UpdateStep::kDownload  ? updater->download(rid)
                         : step == UpdateStep::kInstall ? updater->install(rid)
                                                        : updater->download_and_install(rid);
    co_await std::move(running);
    // Reached only if the awaited step ended without an exception; the step itself returns no
    // value.
    co_return CommandResult::ok();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return CommandResult::error(std::move(failure));
}

// Wraps a finished result in a task, so that a handler can refuse bad arguments with the same
// return type as when it starts real work. The result is taken by value and so lives in the
// coroutine's own frame.
Task<CommandResult> answer_now(CommandResult result) {
  co_return result;
}

}  // namespace

std::unique_ptr<Module> make_updater_module(config::Updater& updater) {
  static constexpr std::array<std::string_view, 4> kCommands = {"check", "download",
                                                                "download_and_install", "install"};
  auto module = std::make_unique<TableModule>("updater", kCommands);
  // The arguments are not used, and the coroutine receives just the pointer, so nothing tied to
  // this call has to survive a suspension.
  module->on_async(
      "check", [&updater](const json&, const CallContext&) { return check_for_update(&updater); });
  // Each step names the pending update by the `rid` of its check. The page's
  // progress channel (`onEvent`) is accepted and left silent.
  struct Step {
    const char* command;
    UpdateStep step;
  };
  for (const Step entry :
       {Step{"download", UpdateStep::kDownload}, Step{"install", UpdateStep::kInstall},
        Step{"download_and_install", UpdateStep::kDownloadAndInstall}}) {
    // `entry` is captured by copy because the loop variable ends with each pass. The lambda is not
    // itself a coroutine: `a` refers to an argument that is gone once the handler returns, so
    // `rid` is decoded first and passed on as a plain number.
    module->on_async(entry.command, [&updater, entry](const json& a, const CallContext&) {
      int rid = 0;
      if (auto err = args::integer(a, "rid", entry.command, rid)) {
        // Without a readable `rid` the updater is never called.
        return answer_now(CommandResult::error(*err));
      }
      return run_update_step(&updater, entry.step, rid);
    });
  }
  return module;
}

// Makes a module with a command list but no handlers, so its declared commands exist for the page
// and each answers the not-supported error.
std::unique_ptr<Module> make_unsupported_module(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kEvent = {"emit", "emit_to", "listen",
                                                             "unlisten"};
  static constexpr std::array<std::string_view, 5> kImage = {"from_bytes", "from_path", "new",
                                                             "rgba", "size"};
  static constexpr std::array<std::string_view, 22> kMenu = {"append",
                                                             "create_default",
                                                             "get",
                                                             "insert",
                                                             "is_checked",
                                                             "is_enabled",
                                                             "items",
                                                             "new",
                                                             "popup",
                                                             "prepend",
                                                             "remove",
                                                             "remove_at",
                                                             "set_accelerator",
                                                             "set_as_app_menu",
                                                             "set_as_help_menu_for_nsapp",
                                                             "set_as_window_menu",
                                                             "set_as_windows_menu_for_nsapp",
                                                             "set_checked",
                                                             "set_enabled",
                                                             "set_icon",
                                                             "set_text",
                                                             "text"};
  static constexpr std::array<std::string_view, 1> kResources = {"close"};
  // Stays empty for a name not matched below. Such a module is still valid: it declares no
  // commands and answers the same error to whatever it is asked.
  std::span<const std::string_view> commands;
  if (name == "event") commands = kEvent;
  if (name == "image") commands = kImage;
  if (name == "menu") commands = kMenu;
  if (name == "resources") commands = kResources;
  return std::make_unique<TableModule>(name, commands);
}

}  // namespace tallyden::host
