// TrackerController: the root of the front-end core. It holds the tracking
// state, loads it from the service after sign-in, runs the one timer, keeps
// the selected week and day with their entries and totals, carries out every
// action of the page, re-reads the service after each change, and keeps the
// tray tooltip and idle polling in step with the timer. The page only draws
// the view state this class pushes and reports gestures as actions.
//
// Wiring (the app does this once; everything runs on the loop's thread):
//
//   TrackerController controller({.loop = loop, .api = api, .auth = auth,
//                                 .theme = theme, .preferences = prefs,
//                                 .idle = idleStore, .host = &host,
//                                 .chimes = &chimes, .webAppUrl = build::kWebAppUrl});
//   controller.setStateListener([&](const nlohmann::ordered_json& state) { sink.push(state); });
//   controller.mount();
//   // page message {"id":7,"action":"onDayClick","args":[2]}:
//   ActionReply r = co_await controller.perform("onDayClick", args);
//   // window focus, visibility:
//   controller.onFocus();
//   controller.setPanelVisible(false);
//
// The object must outlive every action it started (the app keeps it for the
// life of the process; tests let the loop run until the actions are done).
#pragma once

#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "feedback/chime.h"
#include "runtime/change_signal.h"
#include "runtime/loop.h"
#include "runtime/task.h"
#include "tracker/desktop_host.h"
#include "tracker/idle_detection.h"
#include "tracker/preference_stores.h"
#include "tracker/tracking_api.h"
#include "tracker/tray_tooltip.h"
#include "tracker/view_state.h"

namespace tallyden {

// The new-project form's result, as the page sends it.
struct ProjectDraft {
  std::string name;
  std::string clientId;
  bool billable = true;
  std::string rate;
  std::string budgetHours;
  std::string dueDate;
  std::string priority;
  std::string progress;
  std::string color;
  std::string notes;
};

// The leading decimal number of `text` (leading white space skipped, optional
// sign, digits with an optional fraction and exponent), or none when the text
// does not start with one or the number is not finite.
[[nodiscard]] std::optional<double> leadingDecimal(std::string_view text);

// The createProject input for a draft: rate and budget read as leading
// numbers, empty texts as null.
[[nodiscard]] NewProject projectInputFrom(const ProjectDraft& draft);

// The answer to one page action: ok with a value, or an error text.
struct ActionReply {
  bool ok = true;
  nlohmann::json value;  // null for every action but a refused sign-in
  std::string error;
};

class TrackerController {
 public:
  struct Deps {
    Loop& loop;
    TrackingApi& api;
    SignInState& auth;
    ThemeStore& theme;
    PreferencesStore& preferences;
    IdleStore& idle;
    DesktopHost* host = nullptr;    // none: no tray, idle polling or open_url
    ChimePlayer* chimes = nullptr;  // none: silent
    std::string webAppUrl;          // the web app's base address
  };

  explicit TrackerController(Deps deps);
  ~TrackerController();
  TrackerController(const TrackerController&) = delete;
  TrackerController& operator=(const TrackerController&) = delete;

  // Once: checks the session, starts idle polling (off until a timer runs)
  // and looks up the tray icon.
  void mount();

  // ---- View state
  [[nodiscard]] const TrackerState& state() const { return state_; }
  [[nodiscard]] ViewState viewState() const;
  [[nodiscard]] std::string viewStateJson() const;
  // Receives the view state: after changes at most once per loop turn, never
  // while the panel is hidden (nothing is computed then), and at once when it
  // is shown again.
  using StateListener = std::function<void(const nlohmann::ordered_json&)>;
  void setStateListener(StateListener listener);
  void setPanelVisible(bool visible);
  // The panel window gained focus: projects and clients are read again.
  void onFocus();

  // ---- Actions of the page, JSON form: `args` is the message's array.
  // Unknown actions and missing or ill-typed arguments are refused with an
  // error (logged and replied) and change nothing. `reply` may be empty.
  void dispatch(std::string_view action, const nlohmann::json& args,
                std::function<void(ActionReply)> reply);
  // The same as a task: finishes at once with the reply, except for signIn,
  // which finishes when the sign-in has (its value is the refusal text or null).
  Task<ActionReply> perform(std::string action, nlohmann::json args);

  // ---- Actions, typed. The Task ones finish when the action has.
  void onPrevWeek();
  void onNextWeek();
  void onDayClick(int day);
  Task<void> onPlayPause(std::string id);
  Task<void> onContinueHere(std::string id);
  Task<void> onStartOnToday(std::string id);
  // Returns at once; the entry is added and the day re-read in the background.
  void onAdd(std::string projectId, std::int64_t hours, std::int64_t minutes);
  Task<void> onCreateProject(ProjectDraft draft);
  Task<void> onEditDuration(std::string id, std::int64_t hours, std::int64_t minutes);
  Task<void> onDeleteEntry(std::string id);
  Task<void> onSignOut();
  void onIdleKeep();
  void onIdleDiscard();
  Task<void> onIdleStop();
  void onOpenWebApp();
  Task<void> refreshDay();
  Task<void> startTimer(ProjectOption project, bool skipRefresh);
  Task<void> stopTimer(bool skipRefresh);

  // The tray pass's inputs now.
  [[nodiscard]] TrayInputs trayInputs() const;

 private:
  class TurnAwaiter;
  class Turn;

  void changed();
  // A tick of the timer, or any other change (always sent).
  enum class PushKind { kTick, kChange };
  void schedulePush(PushKind kind = PushKind::kChange);
  void pushNow(PushKind kind = PushKind::kChange);
  void syncTimerEffects();
  void armTicker();
  void clearTimer();
  void setSelection(int day, int weekOffset);
  void onAuthChanged();
  void startDayReload();
  void startWeekReload();
  [[nodiscard]] TrackerClock clock() const;
  // Shows a change that did not reach the service; `retry` (may be empty)
  // sends it again when the page asks.
  void reportFailure(std::string text, std::function<Task<void>()> retry);
  // A change went through: an earlier failure notice is no longer news.
  void clearFailure();
  void dismissNotice();
  // A read of the service succeeded or failed: a failure keeps what is shown,
  // says so once, and tries again every kOfflineRetryMs until one succeeds.
  void noteRead(bool ok);
  void retryFailed();
  // Stops the running timer; false (timer still running, notice shown) when
  // the service did not take the stop.
  Task<bool> stopRunning(bool skipRefresh);
  // Hands the turn to the next waiting timer change.
  void passTurn();
  // Whether the entry `id` is no longer on the service (read afresh with its day).
  Task<bool> isGone(std::string id);
  // Continues the listed entry `id` (the caller holds the turn).
  Task<void> continueNow(std::string id);
  void playStart() const;
  void playStop() const;
  // Stores the chime preference; turning it on plays the start chime as a sample.
  void setSoundEnabled(bool on);

  Task<void> signInLoad(std::uint64_t generation);
  // Runs `load()`; its value goes to `apply` unless `*current` has moved past
  // `generation` meanwhile (a newer reload of the same data was started).
  template <typename Load, typename Apply>
  Task<void> reloadIfCurrent(Load load, std::string failure, const std::uint64_t* current,
                             std::uint64_t generation, Apply apply);
  Task<void> focusReload();
  // `entryId`/the draft's id: the new row's id, the same for a retry (see
  // TrackingApi), so that a retry after a lost answer adds nothing twice.
  Task<void> addThenRefresh(std::string projectId, std::string description, Instant day,
                            std::int64_t seconds, std::string entryId);
  Task<void> startTimerAs(ProjectOption project, bool skipRefresh, std::string entryId);
  Task<void> createProjectAs(ProjectDraft draft, std::string projectId);
  Task<void> readToday();
  Task<ActionReply> signInAction(std::string email, std::string password);
  Task<void> replyWhenDone(std::string action, nlohmann::json args,
                           std::function<void(ActionReply)> reply);
  // Checks the arguments and starts the action; the reply is ready at once.
  ActionReply start(std::string_view action, const nlohmann::json& args);
  Task<void> openWebApp(std::string url) const;

  Deps deps_;
  TrackerState state_;
  std::function<Task<void>()> retry_;
  // Timer changes (start, pause, continue, delete, the idle stop) run one at
  // a time in the order they were asked for: `turnHeld_` while one runs, the
  // others wait in `turnQueue_`.
  static constexpr Millis kOfflineRetryMs = 30'000;
  Timer offlineRetry_;
  // The sign-in load could not learn whether an entry runs.
  bool signInLoadPending_ = false;
  // A sign-out could not stop the running entry and said so: the next
  // sign-out press goes ahead anyway.
  bool signOutConfirmPending_ = false;
  bool turnHeld_ = false;
  std::deque<std::coroutine_handle<>> turnQueue_;
  bool mounted_ = false;
  bool wasAuthenticated_ = false;
  std::uint64_t authGeneration_ = 0;
  std::uint64_t dayGeneration_ = 0;
  std::uint64_t weekGeneration_ = 0;
  Timer ticker_;
  IdlePolling idlePolling_;
  TrayTooltip tray_;
  std::optional<TrayInputs> lastTray_;
  StateListener listener_;
  bool visible_ = true;
  bool pushScheduled_ = false;
  bool pushChange_ = false;
  // Whether a state has reached the page yet.
  bool pushed_ = false;
  // The running timer's minute that the last push's ticks cover.
  std::optional<TickWindow> lastPushWindow_;
  // Work posted to the loop checks it, so a push never reaches a dead object.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  Subscription authChanges_;
  Subscription themeChanges_;
  Subscription preferenceChanges_;
  Subscription idleChanges_;
};

}  // namespace tallyden
