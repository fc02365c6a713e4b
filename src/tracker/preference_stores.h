// The three preference stores the program keeps on the machine: appearance mode,
// on/off preferences and the idle threshold. Each loads its record in its
// constructor and rewrites it after every operation (see persisted_store.h for
// the record format and how stored values are merged). The LocalStorage must
// outlive the stores.
//
// Stored values that do not fit a field are ignored and the field keeps its
// default: a `mode` other than "light" or "dark", a non-boolean preference
// ("yes", 1), a `thresholdMinutes` that is not a whole number from 1 to 120
// ("15", 2.5, 500). Nothing more is logged for them; the next write replaces
// the record with valid values.
//
//   LocalStorage storage(defaultProfileFolder());
//   ThemeStore theme(storage);
//   PreferencesStore preferences(storage);
//   IdleStore idle(storage);
//   Subscription sub = theme.subscribe([&] { pushViewState(); });
//   theme.toggle();  // writes {"state":{"mode":"dark"},"version":0}
#pragma once

#include <cstdint>
#include <string_view>

#include "tracker/persisted_store.h"

namespace tallyden {

inline constexpr std::string_view kThemeStoreKey = "quillnest-theme";
inline constexpr std::string_view kPreferencesStoreKey = "quillnest-preferences";
inline constexpr std::string_view kIdleStoreKey = "quillnest-idle-settings";

enum class ThemeMode { kLight, kDark };

// "light" or "dark".
[[nodiscard]] std::string_view to_string(ThemeMode mode);

class ThemeStore final : public PersistedStore {
 public:
  explicit ThemeStore(LocalStorage& storage);

  [[nodiscard]] ThemeMode mode() const { return mode_; }
  // The palette of the mode. The page owns the palettes, so this names the
  // palette the page draws with: "light" or "dark".
  [[nodiscard]] std::string_view theme() const { return to_string(mode_); }

  // Dark after light and light after dark.
  void toggle();

 protected:
  [[nodiscard]] nlohmann::ordered_json persistedState() const override;

 private:
  ThemeMode mode_ = ThemeMode::kLight;
};

class PreferencesStore final : public PersistedStore {
 public:
  explicit PreferencesStore(LocalStorage& storage);

  [[nodiscard]] bool soundEnabled() const { return soundEnabled_; }
  [[nodiscard]] bool showEarnings() const { return showEarnings_; }
  [[nodiscard]] bool launchAtLogin() const { return launchAtLogin_; }

  void setSoundEnabled(bool enabled);
  void setShowEarnings(bool show);
  void setLaunchAtLogin(bool launch);

 protected:
  [[nodiscard]] nlohmann::ordered_json persistedState() const override;

 private:
  bool soundEnabled_ = true;
  bool showEarnings_ = true;
  bool launchAtLogin_ = false;
};

// The idle threshold (persisted) and the idle period awaiting the user's
// decision (memory only: a restart forgets it).
class IdleStore final : public PersistedStore {
 public:
  static constexpr int kMinThresholdMinutes = 1;
  static constexpr int kMaxThresholdMinutes = 120;
  static constexpr int kDefaultThresholdMinutes = 10;

  explicit IdleStore(LocalStorage& storage);

  [[nodiscard]] int thresholdMinutes() const { return thresholdMinutes_; }
  [[nodiscard]] bool idleDetected() const { return idleDetected_; }
  [[nodiscard]] std::int64_t idleDurationSeconds() const { return idleDurationSeconds_; }
  // The idle period in whole minutes, halves upward (629 s: 10, 630 s: 11).
  [[nodiscard]] std::int64_t idleMinutes() const {
    return idleDurationSeconds_ / 60 + (idleDurationSeconds_ % 60 >= 30 ? 1 : 0);
  }

  // Sets the threshold. The settings card only offers 1 ... 120; any other value
  // is refused with a warning and changes nothing (returns false).
  bool setThreshold(int minutes);
  // Records an idle period of `seconds` (negative counts as 0).
  void markIdle(std::int64_t seconds);
  // Forgets the idle period.
  void clearIdle();

 protected:
  [[nodiscard]] nlohmann::ordered_json persistedState() const override;

 private:
  int thresholdMinutes_ = kDefaultThresholdMinutes;
  bool idleDetected_ = false;
  std::int64_t idleDurationSeconds_ = 0;
};

}  // namespace tallyden
