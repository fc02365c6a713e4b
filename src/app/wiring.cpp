/*
 * Translates values and failures between interfaces that report them differently. Failed
 * controller replies and router results become exceptions, while exceptions from the login item
 * become error outcomes. Tray calls also depend on an earlier lookup: trayGetById hands out the
 * number that tray_name later turns back into the host's text name.
 */
#include "app/wiring.h"

#include <algorithm>
#include <stdexcept>

#include "config/identity.h"

namespace tallyden::app {

// The listener keeps a reference to the sink, so the sink must outlive it. The conversion to plain
// json gives up the controller's key order.
void ControllerCore::attach(host::ViewSink& sink) {
  controller_->setStateListener(
      [&sink](const nlohmann::ordered_json& state) { sink.push_state(nlohmann::json(state)); });
}

Task<std::optional<nlohmann::json>> ControllerCore::on_action(std::string name,
                                                              nlohmann::json args) {
  // Compared before the call, because the name is moved into perform.
  const bool is_sign_in = name == "signIn";
  ActionReply reply = co_await controller_->perform(std::move(name), std::move(args));
  if (!reply.ok) throw std::invalid_argument(reply.error);
  // Only a sign-in hands its value to the page; other successful actions answer with nothing.
  if (is_sign_in) co_return reply.value;
  co_return std::nullopt;
}

nlohmann::json RouterDesktopHost::call(const std::string& name, const nlohmann::json& args) {
  const host::CallContext panel{std::string(config::kPanelLabel), config::Origin::kLocal};
  host::CommandResult result = router_->invoke(name, args, panel);
  if (!result.is_ok()) throw std::runtime_error(result.error_text());
  return result.value();
}

Task<double> RouterDesktopHost::getIdleTime() {
  const nlohmann::json value = call("get_idle_time", nlohmann::json::object());
  if (!value.is_number()) throw std::runtime_error("get_idle_time answered no number");
  co_return value.get<double>();
}

Task<std::optional<TrayHandle>> RouterDesktopHost::trayGetById(std::string id) {
  const nlohmann::json value = call("plugin:tray|get_by_id", {{"id", std::move(id)}});
  if (!value.is_string()) co_return std::nullopt;
  const auto name = value.get<std::string>();
  // A name seen before keeps its index, so repeated lookups give equal handles. Names are only
  // appended, which keeps earlier handles valid.
  const auto found = std::find(tray_names_.begin(), tray_names_.end(), name);
  if (found != tray_names_.end()) co_return static_cast<TrayHandle>(found - tray_names_.begin());
  tray_names_.push_back(name);
  co_return static_cast<TrayHandle>(tray_names_.size() - 1);
}

std::string RouterDesktopHost::tray_name(TrayHandle rid) const {
  // With one known name, handle 0 is valid while -1 and 1 throw.
  if (rid < 0 || static_cast<std::size_t>(rid) >= tray_names_.size()) {
    throw std::runtime_error("unknown tray resource " + std::to_string(rid));
  }
  return tray_names_[static_cast<std::size_t>(rid)];
}

Task<void> RouterDesktopHost::traySetTooltip(TrayHandle rid, std::string tooltip) {
  call("plugin:tray|set_tooltip", {{"rid", tray_name(rid)}, {"tooltip", std::move(tooltip)}});
  co_return;
}

Task<void> RouterDesktopHost::traySetVisible(TrayHandle rid, bool visible) {
  call("plugin:tray|set_visible", {{"rid", tray_name(rid)}, {"visible", visible}});
  co_return;
}

Task<void> RouterDesktopHost::openUrl(std::string url) {
  call("open_url", {{"url", std::move(url)}});
  co_return;
}

// Catches exceptions derived from std::exception and returns their text as the outcome's error;
// enable and disable do the same.
config::Outcome<bool> LoginItemBackend::is_enabled() {
  try {
    return item_->is_enabled();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

config::Outcome<std::monostate> LoginItemBackend::enable() {
  try {
    item_->enable();
    return std::monostate{};
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

config::Outcome<std::monostate> LoginItemBackend::disable() {
  try {
    item_->disable();
    return std::monostate{};
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace tallyden::app
