/*
 * Holds the theme, the on/off preferences and the idle threshold in memory and keeps a JSON record
 * of each. A constructor starts from the defaults in the header, lets loadState() hand it the
 * stored members and takes over those that fit. An operation changes the fields and calls
 * commit(), which asks persistedState() for what to write and then tells the listeners. So
 * persistedState() decides both what survives a restart and the order of the members in the text.
 */
#include "tracker/preference_stores.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "runtime/log.h"

namespace tallyden {
namespace {

// The pointer reaches into `state`, so it is valid as long as `state` is alive and unchanged.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& state, std::string_view name) {
  const auto found = state.find(std::string(name));
  return found == state.end() ? nullptr : &*found;
}

void loadBool(const nlohmann::ordered_json& state, std::string_view name, bool& field) {
  if (const auto* value = member(state, name); value != nullptr && value->is_boolean()) {
    field = value->get<bool>();
  }
}

// A whole number in [min, max]; 15.0 counts as 15 since JSON does not tell them
// apart.
std::optional<int> wholeNumberIn(const nlohmann::ordered_json& value, int min, int max) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  // 2.5 fails because trunc() gives 2, and 500 fails against a maximum of 120. The range has to be
  // tested before the cast, since converting a double that int can't hold is undefined.
  if (std::trunc(number) != number || number < min || number > max) return std::nullopt;
  return static_cast<int>(number);
}

}  // namespace

std::string_view to_string(ThemeMode mode) {
  return mode == ThemeMode::kDark ? "dark" : "light";
}

ThemeStore::ThemeStore(LocalStorage& storage)
    : PersistedStore(storage, std::string(kThemeStoreKey)) {
  if (const auto state = loadState({"mode"})) {
    if (const auto* value = member(*state, "mode"); value != nullptr && value->is_string()) {
      const auto& text = value->get_ref<const std::string&>();
      if (text == "dark") mode_ = ThemeMode::kDark;
      if (text == "light") mode_ = ThemeMode::kLight;
    }
  }
}

void ThemeStore::toggle() {
  mode_ = mode_ == ThemeMode::kDark ? ThemeMode::kLight : ThemeMode::kDark;
  commit();
}

nlohmann::ordered_json ThemeStore::persistedState() const {
  nlohmann::ordered_json state = nlohmann::ordered_json::object();
  state["mode"] = to_string(mode_);
  return state;
}

PreferencesStore::PreferencesStore(LocalStorage& storage)
    : PersistedStore(storage, std::string(kPreferencesStoreKey)) {
  if (const auto state = loadState({"soundEnabled", "showEarnings", "launchAtLogin"})) {
    loadBool(*state, "soundEnabled", soundEnabled_);
    loadBool(*state, "showEarnings", showEarnings_);
    loadBool(*state, "launchAtLogin", launchAtLogin_);
  }
}

void PreferencesStore::setSoundEnabled(bool enabled) {
  soundEnabled_ = enabled;
  commit();
}

void PreferencesStore::setShowEarnings(bool show) {
  showEarnings_ = show;
  commit();
}

void PreferencesStore::setLaunchAtLogin(bool launch) {
  launchAtLogin_ = launch;
  commit();
}

nlohmann::ordered_json PreferencesStore::persistedState() const {
  nlohmann::ordered_json state = nlohmann::ordered_json::object();
  state["soundEnabled"] = soundEnabled_;
  state["showEarnings"] = showEarnings_;
  state["launchAtLogin"] = launchAtLogin_;
  return state;
}

IdleStore::IdleStore(LocalStorage& storage) : PersistedStore(storage, std::string(kIdleStoreKey)) {
  // The names of the idle period are listed as known so that they don't end up in
  // unknownMembers(), although their values aren't used.
  if (const auto state = loadState({"thresholdMinutes", "idleDetected", "idleDurationSeconds"})) {
    // The idle period is never persisted; a stored one (from a foreign writer) is
    // ignored.
    if (const auto* value = member(*state, "thresholdMinutes")) {
      if (const auto minutes = wholeNumberIn(*value, kMinThresholdMinutes, kMaxThresholdMinutes)) {
        thresholdMinutes_ = *minutes;
      }
    }
  }
}

// A refused value returns before commit(), so the record stays as it is and no listener is called.
bool IdleStore::setThreshold(int minutes) {
  if (minutes < kMinThresholdMinutes || minutes > kMaxThresholdMinutes) {
    log::warn("Ignoring idle threshold outside 1 to 120 minutes:", std::to_string(minutes));
    return false;
  }
  thresholdMinutes_ = minutes;
  commit();
  return true;
}

void IdleStore::markIdle(std::int64_t seconds) {
  idleDetected_ = true;
  idleDurationSeconds_ = std::max<std::int64_t>(0, seconds);
  // This writes the same threshold as before; the call is still needed because it is what notifies
  // the listeners of the new period.
  commit();
}

void IdleStore::clearIdle() {
  idleDetected_ = false;
  idleDurationSeconds_ = 0;
  commit();
}

nlohmann::ordered_json IdleStore::persistedState() const {
  nlohmann::ordered_json state = nlohmann::ordered_json::object();
  state["thresholdMinutes"] = thresholdMinutes_;
  return state;
}

}  // namespace tallyden
