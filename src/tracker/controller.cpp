/*
 * Keeps the time tracker's state in memory, changes it on page actions, sign-in changes, timer
 * ticks and service replies, and hands the page a JSON view of it. An action enters at dispatch(),
 * passes perform() and start(), where its arguments are checked, and then acts at once or runs on
 * as a spawned coroutine. Coroutines that start, continue, stop or delete an entry first wait for
 * a turn, served in order of asking, so two of them never change the running entry at the same
 * time; stopRunning() and continueNow() expect their caller to hold that turn. Reloads after a
 * sign-in or a new selection carry a generation number and drop their result once a newer one has
 * begun. State changes end in changed(), which brings ticker, idle polling and tray into line and
 * posts a push.
 */
#include "tracker/controller.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <coroutine>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "runtime/iso_time.h"
#include "runtime/log.h"
#include "runtime/when_all.h"

namespace tallyden {
namespace {

// Awaits `task`; a failure becomes none, logged under `label` (when not empty).
template <typename T>
Task<std::optional<T>> settle(Task<T> task, std::string label) {
  // When T is itself optional the result has two levels: an outer none means the call failed, an
  // inner none means the service answered that there is nothing. signInLoad() depends on that
  // difference for the running entry.
  try {
    T value = co_await std::move(task);
    co_return std::optional<T>(std::move(value));
  } catch (const std::exception& e) {
    // An empty label, as readToday() and isGone() pass, leaves the failure out of the log; the
    // caller still sees none.
    if (!label.empty()) log::error(label, e.what());
  }
  co_return std::nullopt;
}

// The same for an operation without a result: false on failure.
Task<bool> settleVoid(Task<void> task, std::string label) {
  try {
    co_await std::move(task);
    co_return true;
  } catch (const std::exception& e) {
    if (!label.empty()) log::error(label, e.what());
  }
  co_return false;
}

// The project with `id`; an empty id names none.
const ProjectOption* findProject(const std::vector<ProjectOption>& projects,
                                 const std::string& id) {
  // The pointer leads into the vector, so it ends when the list is replaced or grows. Coroutines
  // copy the project before they wait for anything that could reload the list.
  if (id.empty()) return nullptr;
  const auto it = std::find_if(projects.begin(), projects.end(),
                               [&](const ProjectOption& p) { return p.id == id; });
  return it == projects.end() ? nullptr : &*it;
}

// Points into the list like findProject(), so it must not be kept across a wait that can replace
// the day's entries.
const TrackedEntry* findEntry(const std::vector<TrackedEntry>& entries, const std::string& id) {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const TrackedEntry& e) { return e.id == id; });
  return it == entries.end() ? nullptr : &*it;
}

// An empty form field becomes none, so that the new row gets null there instead of an empty text.
std::optional<std::string> textOrNull(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Hours and minutes as the forms send them, in seconds.
std::int64_t secondsOf(std::int64_t hours, std::int64_t minutes) {
  // 1 h 30 min gives 5400. With the limits that start() sets (100,000 h and 59 min) the largest
  // result is 360,003,540, far inside 64 bits.
  return hours * 3600 + minutes * 60;
}

// ---- Argument checking of page actions

struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the positional arguments of one action and throws ArgError at the first that does not fit.
// It keeps a view and a reference, so it must not outlive the call that made it. expectCount() has
// to run first: the readers index the list without checking that the position exists.
class Args {
 public:
  Args(std::string_view action, const nlohmann::json& args) : action_(action), args_(args) {}

  void expectCount(std::size_t n) const {
    // The type is checked before the size, because size() answers for other JSON values too: a
    // bare string has size 1 and would pass as one argument.
    if (!args_.is_array()) fail("arguments must be a list");
    if (args_.size() != n) {
      fail("expects " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") + ", got " +
           std::to_string(args_.size()));
    }
  }
  [[nodiscard]] std::string text(std::size_t i, std::string_view name) const {
    const nlohmann::json& v = args_[i];
    if (!v.is_string()) fail(describe(i, name) + " must be text");
    return v.get<std::string>();
  }
  [[nodiscard]] std::string id(std::size_t i, std::string_view name) const {
    // Only the empty text is refused here; whether the id names anything is found out later by the
    // action itself.
    std::string value = text(i, name);
    if (value.empty()) fail(describe(i, name) + " must not be empty");
    return value;
  }
  [[nodiscard]] bool flag(std::size_t i, std::string_view name) const {
    const nlohmann::json& v = args_[i];
    if (!v.is_boolean()) fail(describe(i, name) + " must be true or false");
    return v.get<bool>();
  }
  [[nodiscard]] std::int64_t whole(std::size_t i, std::string_view name, std::int64_t min,
                                   std::int64_t max) const {
    const nlohmann::json& v = args_[i];
    const std::string range =
        " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    if (!v.is_number()) fail(describe(i, name) + range);
    // Compared as a double, so 5 and 5.0 are both taken as 5 while 5.5 is refused.
    const double d = v.get<double>();
    // These tests must come before the cast below: converting a double that is not finite or does
    // not fit the integer type is undefined.
    if (!std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(min) ||
        d > static_cast<double>(max)) {
      fail(describe(i, name) + range);
    }
    return static_cast<std::int64_t>(d);
  }
  // Each key has to be present, even where its text may be empty. Rate and budget are checked only
  // for being text; projectInputFrom() turns them into numbers later.
  [[nodiscard]] ProjectDraft draft(std::size_t i) const {
    const nlohmann::json& v = args_[i];
    if (!v.is_object()) fail(describe(i, "draft") + " must be an object");
    ProjectDraft d;
    d.name = member(v, "name");
    d.clientId = member(v, "clientId");
    const auto billable = v.find("billable");
    if (billable == v.end() || !billable->is_boolean())
      fail("draft.billable must be true or false");
    d.billable = billable->get<bool>();
    d.rate = member(v, "rate");
    d.budgetHours = member(v, "budgetHours");
    d.dueDate = member(v, "dueDate");
    d.priority = member(v, "priority");
    d.progress = member(v, "progress");
    d.color = member(v, "color");
    d.notes = member(v, "notes");
    // all_of is true for an empty range, so this refuses both "" and a name made only of white
    // space.
    if (std::all_of(d.name.begin(), d.name.end(),
                    [](unsigned char c) { return std::isspace(c) != 0; })) {
      fail("draft.name must not be empty");
    }
    // An empty date passes and means that the project has no due date.
    if (!d.dueDate.empty() && !isCalendarDate(d.dueDate)) {
      fail("draft.dueDate must be a date (yyyy-mm-dd) or empty");
    }
    static constexpr std::array<std::string_view, 5> kStatuses = {"not_started", "in_progress",
                                                                  "in_review", "revision", "done"};
    if (std::find(kStatuses.begin(), kStatuses.end(), d.progress) == kStatuses.end()) {
      fail("draft.progress must be one of not_started, in_progress, in_review, revision, done");
    }
    return d;
  }

 private:
  // Never returns, so the readers can go on below a failed check as if the value were good. A full
  // message reads "onDayClick: argument 1 (day) must be a whole number from 0 to 6".
  [[noreturn]] void fail(const std::string& why) const {
    throw ArgError(std::string(action_) + ": " + why);
  }
  // The index starts at 0 in code, but the message counts arguments from 1.
  static std::string describe(std::size_t i, std::string_view name) {
    return "argument " + std::to_string(i + 1) + " (" + std::string(name) + ")";
  }
  [[nodiscard]] std::string member(const nlohmann::json& object, const char* key) const {
    // A missing key and a value of another type get the same message.
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) fail(std::string("draft.") + key + " must be text");
    return it->get<std::string>();
  }
  static bool isCalendarDate(const std::string& s) {
    // The length test comes first so that the fixed positions used below exist.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
      if (std::isdigit(static_cast<unsigned char>(s[i])) == 0) return false;
    }
    // All eight digit positions have been checked by now, so atoi sees exactly two digits and
    // cannot stop early.
    const int month = std::atoi(s.substr(5, 2).c_str());
    const int day = std::atoi(s.substr(8, 2).c_str());
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
  }

  std::string_view action_;
  const nlohmann::json& args_;
};

// Longest hours value a duration form may send: about eleven years.
constexpr std::int64_t kMaxFormHours = 100'000;

}  // namespace

// ---- Pure helpers

std::optional<double> leadingDecimal(std::string_view text) {
  // Takes the number at the start of the text and ignores what follows it: "85.5 per hour" gives
  // 85.5, "12,5" gives 12 and "abc" gives none. The scan only finds where the number ends;
  // parseDecimal() does the conversion.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) ++i;
    return i - from;
  };
  // Counts digits before and after the point together, so "5." and ".5" are both numbers.
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Without a digit there is no number: this covers "", "-", "." and "e5".
  if (mantissa == 0) return std::nullopt;
  // The end moves past an exponent only when that exponent has digits. For "2e+" the scan runs to
  // the end of the text, finds no digit there, and "2" is what gets parsed.
  std::size_t end = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() > 0) end = i;
  }
  // Read as written, whatever decimal separator the C library's locale has.
  return parseDecimal(text.substr(start, end - start));
}

// The row id stays empty here; createProjectAs() fills it in. Rate or budget text without a
// leading number becomes none and does not stop the project from being created.
NewProject projectInputFrom(const ProjectDraft& draft) {
  NewProject input;
  input.name = draft.name;
  input.client_id = draft.clientId;
  input.billable = draft.billable;
  input.rate = leadingDecimal(draft.rate);
  input.budget_hours = leadingDecimal(draft.budgetHours);
  input.due_date = textOrNull(draft.dueDate);
  input.priority = draft.priority;
  input.progress = draft.progress;
  input.color = draft.color;
  input.notes = textOrNull(draft.notes);
  return input;
}

// ---- Construction, mounting, pushes

// Waits for the turn: at once when no timer change is under way, else after
// the ones asked for earlier.
class TrackerController::TurnAwaiter {
 public:
  explicit TurnAwaiter(TrackerController& owner) : owner_(owner) {}
  [[nodiscard]] bool await_ready() const noexcept {
    // A free turn is claimed right here, without suspending. When it is not free the coroutine
    // goes to the end of the queue, and passTurn() resumes it with the flag still set, so
    // await_resume() has nothing to claim.
    if (owner_.turnHeld_) return false;
    owner_.turnHeld_ = true;
    return true;
  }
  void await_suspend(std::coroutine_handle<> waiting) const {
    owner_.turnQueue_.push_back(waiting);
  }
  void await_resume() const noexcept {}

 private:
  TrackerController& owner_;
};

// Holds the turn for the rest of the scope; passes it on when it ends.
class TrackerController::Turn {
 public:
  // Takes nothing itself: make one only directly after awaiting TurnAwaiter, or its destructor
  // would pass on a turn that somebody else holds. As a local of the coroutine it gives the turn
  // up on each way out, early co_return and exception included.
  explicit Turn(TrackerController& owner) : owner_(owner) {}
  ~Turn() { owner_.passTurn(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  TrackerController& owner_;
};

void TrackerController::passTurn() {
  if (turnQueue_.empty()) {
    // The flag drops only when nobody waits. During a hand-over it stays set, so a newcomer that
    // asks before the next in line has resumed queues up behind it.
    turnHeld_ = false;
    return;
  }
  // The turn goes straight to the next in line, on the loop's next pass.
  const std::coroutine_handle<> next = turnQueue_.front();
  turnQueue_.pop_front();
  // Posted because passTurn() runs inside a destructor: resuming directly would run the next
  // operation in the middle of the previous one's unwinding. The weak pointer expires with the
  // controller, and the handle is then left alone.
  deps_.loop.post([next, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired()) next.resume();
  });
}

TrackerController::TrackerController(Deps deps)
    : deps_(std::move(deps)), idlePolling_(deps_.loop, deps_.idle, deps_.host), tray_(deps_.host) {
  // Days are counted from Monday as 0, so the panel opens on today.
  state_.selectedDay = mondayIndex(deps_.loop.now());
  // A sign-in change can start or drop loads, whereas theme, preference and idle changes leave
  // state_ alone and need just a push.
  authChanges_ = deps_.auth.subscribe([this] { onAuthChanged(); });
  themeChanges_ = deps_.theme.subscribe([this] { schedulePush(); });
  preferenceChanges_ = deps_.preferences.subscribe([this] { schedulePush(); });
  idleChanges_ = deps_.idle.subscribe([this] { schedulePush(); });
}

TrackerController::~TrackerController() = default;

void TrackerController::mount() {
  // A second call does nothing, so the session check and the tray lookup are started once.
  if (mounted_) return;
  mounted_ = true;
  spawn(deps_.auth.checkSession(), "checkSession");
  idlePolling_.setEnabled(state_.isRunning);
  spawn(tray_.lookupHandle(), "tray lookup");
  // The first pass runs before the lookup has answered and so sends nothing:
  // the tray keeps the host's own tooltip until something changes.
  lastTray_ = trayInputs();
  tray_.render(*lastTray_);
  // Called by hand for a session that is already known at this point. wasAuthenticated_ keeps a
  // later notification of the same sign-in from loading again.
  onAuthChanged();
  schedulePush();
}

ViewState TrackerController::viewState() const {
  ViewState view;
  // Loading is asked first, so the sign-in form does not appear while it is still open whether
  // there is a session.
  if (deps_.auth.loading()) {
    view.screen = Screen::kLoading;
  } else if (!deps_.auth.isAuthenticated()) {
    view.screen = Screen::kSignIn;
  } else {
    view.screen = Screen::kPanel;
  }
  view.mode = to_string(deps_.theme.mode());
  view.soundEnabled = deps_.preferences.soundEnabled();
  view.showEarnings = deps_.preferences.showEarnings();
  view.launchAtLogin = deps_.preferences.launchAtLogin();
  view.thresholdMinutes = deps_.idle.thresholdMinutes();
  // Running without a host counts as having idle detection.
  view.idleDetectionAvailable = deps_.host == nullptr || deps_.host->idleDetectionAvailable();
  // The panel's data is built for the panel screen only; the loading and sign-in screens carry no
  // tracking figures.
  if (view.screen == Screen::kPanel) {
    const IdleInputs idle{deps_.idle.idleDetected(), deps_.idle.idleMinutes()};
    view.panel = buildPanelViewModel(state_, idle, deps_.loop.now());
  }
  return view;
}

std::string TrackerController::viewStateJson() const {
  return toJson(viewState()).dump();
}

void TrackerController::setStateListener(StateListener listener) {
  listener_ = std::move(listener);
  // The listener is not called from here but on a later pass of the loop, and not at all while the
  // panel is hidden.
  schedulePush();
}

void TrackerController::setPanelVisible(bool visible) {
  visible_ = visible;
  // Pushes asked for while the panel was hidden were dropped, not saved up, so showing it has to
  // bring the page up to date at once.
  if (visible_) pushNow();
}

void TrackerController::schedulePush(PushKind kind) {
  // Noted before the early return, so that a change arriving after a tick has scheduled the push
  // still turns it into a change push. However many calls come before the loop's next pass, they
  // end in one push.
  if (kind == PushKind::kChange) pushChange_ = true;
  if (pushScheduled_) return;
  pushScheduled_ = true;
  deps_.loop.post([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired()) return;
    // Cleared before pushing, so a request made from within the listener posts a new push and is
    // not swallowed.
    pushScheduled_ = false;
    pushNow(std::exchange(pushChange_, false) ? PushKind::kChange : PushKind::kTick);
  });
}

void TrackerController::pushNow(PushKind kind) {
  if (!visible_ || !listener_) return;
  // Within the minute the last push's ticks cover, the page counts the
  // figures itself: a tick needs no state built, let alone sent.
  const std::optional<TickWindow> window = tickWindow(state_, deps_.loop.now());
  // A tick is dropped only if something was pushed before and the window is known and equal to
  // that push's; a change is not held back by this test. The window is remembered on real pushes
  // alone, so the first tick of a new window goes out.
  if (kind == PushKind::kTick && pushed_ && window && window == lastPushWindow_) return;
  listener_(toJson(viewState()));
  pushed_ = true;
  lastPushWindow_ = window;
}

TrackerClock TrackerController::clock() const {
  return deriveClock(state_, deps_.loop.now());
}

TrayInputs TrackerController::trayInputs() const {
  TrayInputs inputs;
  inputs.running = state_.isRunning;
  inputs.elapsedSeconds = state_.elapsedSeconds;
  if (state_.activeProject.has_value()) inputs.runningProjectName = state_.activeProject->name;
  if (state_.lastActiveEntry.has_value()) {
    inputs.lastActiveProjectName = state_.lastActiveEntry->project.name;
  }
  return inputs;
}

// Called after every change of the state: the ticker, idle polling and the
// tray follow the timer, and the page gets the new state.
void TrackerController::changed() {
  syncTimerEffects();
  schedulePush();
}

void TrackerController::syncTimerEffects() {
  // Both are required because armTicker() reads timerStart without checking it.
  const bool ticking = state_.isRunning && state_.timerStart.has_value();
  // An armed ticker is left alone even when timerStart has moved: its next tick computes from the
  // new start and aims itself again.
  if (ticking && !ticker_.armed()) {
    armTicker();
  } else if (!state_.isRunning && ticker_.armed()) {
    ticker_.cancel();
  }
  if (mounted_) idlePolling_.setEnabled(state_.isRunning);
  TrayInputs inputs = trayInputs();
  // Before mounting nothing is drawn. Afterwards the tray is drawn only when its inputs differ
  // from the last ones drawn, so calling this often costs little.
  if (mounted_ && inputs != lastTray_) {
    tray_.render(inputs);
    lastTray_ = std::move(inputs);
  }
}

// Each tick comes at a whole second of the running entry, when the page's
// figures change too, so that the tray's seconds keep step with the panel's
// instead of lagging them by up to a second. A timer that fires a little
// early finds the same second and is aimed again at once; one that fires late
// (or a clock that was changed) is aimed again from the time it finds, at
// most a second ahead.
void TrackerController::armTicker() {
  // With a start at 10,400 ms and now at 12,650 ms, 250 ms of the current second have passed, so
  // the timer waits 750 ms and fires at 13,400, three whole seconds after the start. Adding 1000
  // before the second remainder keeps the result in 0 to 999 when the start lies ahead of the
  // clock: -300 becomes 700. Exactly on a second the wait is 1000, never 0.
  const Millis into = ((deps_.loop.now() - *state_.timerStart) % 1000 + 1000) % 1000;
  ticker_ = Timer(deps_.loop, 1000 - into, [this] {
    // Returning without arming again is what ends the chain of ticks.
    if (!state_.isRunning || !state_.timerStart.has_value()) return;
    // Computed from the start each time and not counted up, so late or skipped ticks lose no
    // seconds.
    state_.elapsedSeconds = elapsedSeconds(deps_.loop.now(), *state_.timerStart);
    armTicker();
    // The tray follows every second; the page only what it draws.
    syncTimerEffects();
    schedulePush(PushKind::kTick);
  });
}

// Does not touch baseSeconds or lastActiveEntry and does not call changed(): the caller records
// what it needs from the running entry beforehand and announces the change afterwards.
void TrackerController::clearTimer() {
  state_.isRunning = false;
  state_.activeProject.reset();
  state_.activeEntryId.reset();
  state_.elapsedSeconds = 0;
  state_.timerStart.reset();
}

void TrackerController::reportFailure(std::string text, std::function<Task<void>()> retry) {
  // Another failure cancels a sign-out that was waiting for its second press. onSignOut()
  // therefore sets this flag after calling here, not before.
  signOutConfirmPending_ = false;
  // Whether Retry is offered follows from whether a function was given, and has to be read before
  // that function is moved away below.
  state_.notice = Notice{Notice::Kind::kError, std::move(text), static_cast<bool>(retry)};
  retry_ = std::move(retry);
  changed();
}

void TrackerController::clearFailure() {
  signOutConfirmPending_ = false;
  // A change that went through removes a failed change's notice, together with its retry. The
  // offline notice belongs to noteRead() and stays.
  if (state_.notice.has_value() && state_.notice->kind == Notice::Kind::kError) {
    state_.notice.reset();
    retry_ = nullptr;
    changed();
  }
}

void TrackerController::noteRead(bool ok) {
  if (ok) {
    if (signInLoadPending_) return;  // still not known whether an entry runs
    // Only the offline notice goes when a read succeeds; the notice of a failed change waits for
    // clearFailure(), a retry or a dismissal.
    if (state_.notice.has_value() && state_.notice->kind == Notice::Kind::kOffline) {
      state_.notice.reset();
      changed();
    }
    offlineRetry_.cancel();
    return;
  }
  // A failed change's notice says more (and offers Retry): it stays.
  if (!state_.notice.has_value()) {
    state_.notice = Notice{Notice::Kind::kOffline,
                           "Can't reach the service \u2014 showing the last known data.", false};
    changed();
  }
  // A timer that is already running is kept, so repeated failures do not push the next try further
  // away.
  if (!offlineRetry_.armed()) {
    // Tries again by itself, so the notice goes once the service answers.
    offlineRetry_ = Timer(
        deps_.loop, kOfflineRetryMs,
        [this] {
          if (!deps_.auth.isAuthenticated()) {
            offlineRetry_.cancel();
            return;
          }
          // While it is unknown whether an entry runs, the whole sign-in load is repeated under
          // the current generation. Otherwise refreshing day and week is enough, and its own
          // noteRead() cancels this timer once all three reads succeed.
          if (signInLoadPending_) {
            spawn(signInLoad(authGeneration_), "sign-in load");
          } else {
            spawn(refreshDay(), "refreshDay");
          }
        },
        Timer::kRepeat);
  }
}

// Dismissing a failure also gives up its retry. An offline notice comes back with the next failed
// read, since the timer behind it goes on.
void TrackerController::dismissNotice() {
  signOutConfirmPending_ = false;
  if (!state_.notice.has_value()) return;
  state_.notice.reset();
  retry_ = nullptr;
  changed();
}

void TrackerController::retryFailed() {
  signOutConfirmPending_ = false;
  // Taken out and cleared before it runs: a second press then finds nothing to do, and if the
  // retry fails again, reportFailure() can store the next one. The explicit null is needed because
  // a moved-from std::function may still hold something.
  std::function<Task<void>()> retry = std::move(retry_);
  retry_ = nullptr;
  if (!retry) return;
  state_.notice.reset();
  changed();
  // Calling the bound function copies its arguments into the coroutine's own parameters, so the
  // local object may end with this call while the retry is still waiting.
  spawn(retry(), "retry");
}

void TrackerController::playStart() const {
  if (deps_.preferences.soundEnabled() && deps_.chimes != nullptr) deps_.chimes->playStartChime();
}

void TrackerController::playStop() const {
  if (deps_.preferences.soundEnabled() && deps_.chimes != nullptr) deps_.chimes->playStopChime();
}

// ---- Sign-in and automatic reloads

void TrackerController::onAuthChanged() {
  const bool now = deps_.auth.isAuthenticated();
  // Reacts to the transition alone; a notification that leaves the signed-in state as it was leads
  // to no more than the push below.
  if (now != wasAuthenticated_) {
    wasAuthenticated_ = now;
    // Raised on signing in and on signing out, so a load begun in an earlier session stays stale
    // even after a quick sign-out and new sign-in.
    ++authGeneration_;
    if (now) {
      spawn(signInLoad(authGeneration_), "sign-in load");
      startDayReload();
      startWeekReload();
    } else {
      // Whatever is still loading belongs to the session that ended.
      ++dayGeneration_;
      ++weekGeneration_;
      // Notice and retry go with the session, so a change that failed under one sign-in cannot be
      // sent again under the next.
      state_.notice.reset();
      retry_ = nullptr;
      offlineRetry_.cancel();
      signInLoadPending_ = false;
    }
  }
  schedulePush();
}

Task<void> TrackerController::signInLoad(std::uint64_t generation) {
  state_.loading = true;
  changed();

  // Each read is wrapped in settle() so that one failing does not cost the results of the other
  // three. They are then awaited together.
  Task<std::optional<std::vector<ProjectOption>>> projectsTask =
      settle(deps_.api.getProjects(), "getProjects failed:");
  Task<std::optional<std::vector<ClientRow>>> clientsTask =
      settle(deps_.api.getClients(), "getClients failed:");
  Task<std::optional<std::optional<TrackedEntry>>> runningTask =
      settle(deps_.api.getRunningEntry(), "getRunningEntry failed:");
  Task<std::optional<std::optional<double>>> rateTask =
      settle(deps_.api.getUserDefaultRate(), "getUserDefaultRate failed:");
  auto all = when_all(std::move(projectsTask), std::move(clientsTask), std::move(runningTask),
                      std::move(rateTask));
  auto [projects, clients, running, rate] = co_await std::move(all);
  if (generation != authGeneration_) co_return;  // signed out meanwhile

  // A read that failed leaves the value from before in place.
  if (projects.has_value()) state_.projects = std::move(*projects);
  if (clients.has_value()) state_.clients = std::move(*clients);
  if (rate.has_value()) state_.defaultRate = *rate;
  if (!running.has_value()) {
    // Whether an entry runs is not known: the panel stays "loading" (no start
    // that could leave two running) until a later try gets the answer.
    signInLoadPending_ = true;
    noteRead(false);
    co_return;
  }
  signInLoadPending_ = false;
  // The default rate is left out on purpose of this test's inputs: failing to read it brings up no
  // offline notice.
  noteRead(projects.has_value() && clients.has_value());
  if (state_.defaultRate.has_value() && !std::isfinite(*state_.defaultRate)) {
    state_.defaultRate.reset();
  }

  std::optional<TrackedEntry> entry = running.value_or(std::nullopt);
  // Without an id the entry could be neither stopped nor continued, so it is treated as if nothing
  // ran.
  if (entry.has_value() && entry->id.empty()) {
    log::warn("running entry without an id ignored");
    entry.reset();
  }

  if (entry.has_value()) {
    const TrackedEntry r = *entry;
    const Instant now = deps_.loop.now();
    const std::optional<Millis> start = parse_iso(r.start_time);
    const std::int64_t d = r.duration_seconds.value_or(0);
    if (!start.has_value()) {
      log::warn("running entry has an unreadable start_time:", r.start_time);
    }
    // A start in the future or a negative duration would give a negative count, so the entry is
    // restarted at 0. The result of the write is not looked at: the local timer starts from now
    // either way.
    if ((start.has_value() && *start > now) || d < 0) {
      Task<bool> reset = settleVoid(deps_.api.resetEntryStart(r.id), "resetEntryStart failed:");
      co_await std::move(reset);
      // The reset was another wait, so the session may have changed again and has to be checked
      // before state_ is touched.
      if (generation != authGeneration_) co_return;
      state_.timerStart = deps_.loop.now();
      state_.baseSeconds = 0;
    } else if (d > 0) {
      // A running entry that has seconds stored counts on from them: with d = 600 the start is put
      // ten minutes back and the timer shows 10:00 at once. Its start_time plays no part in the
      // count.
      state_.baseSeconds = d;
      state_.timerStart = now - d * 1000;
    } else {
      // An unreadable start counts from now rather than rewriting the entry.
      state_.timerStart = start.value_or(now);
      state_.baseSeconds = 0;
    }
    if (const ProjectOption* p = findProject(state_.projects, r.project_id)) {
      state_.activeProject = *p;
    } else {
      // The project may be missing from the list, because it is not active or because the list
      // could not be read. A stand-alone one is put together from the entry, so the panel can
      // still show the timer.
      ProjectOption fallback;
      fallback.id = r.project_id;
      fallback.name = r.project_name.value_or("");
      fallback.is_billable = true;
      fallback.rate = r.rate;
      fallback.client_name = r.client_name;
      fallback.color = r.color.value_or("");
      state_.activeProject = std::move(fallback);
    }
    state_.activeEntryId = r.id;
    // Reads the clock again, since the reset above may have taken time.
    state_.elapsedSeconds = elapsedSeconds(deps_.loop.now(), *state_.timerStart);
    state_.isRunning = true;
  } else {
    clearTimer();
    state_.baseSeconds = 0;
    try {
      Task<std::optional<TrackedEntry>> last = deps_.api.getLastStoppedEntry();
      std::optional<TrackedEntry> stopped = co_await std::move(last);
      if (generation != authGeneration_) co_return;
      const ProjectOption* p =
          stopped.has_value() ? findProject(state_.projects, stopped->project_id) : nullptr;
      // Offered for continuing only if the entry has an id and its project is in the loaded list.
      if (p != nullptr && !stopped->id.empty()) {
        state_.lastActiveEntry = LastActiveEntry{stopped->id, *p};
      } else {
        state_.lastActiveEntry.reset();
      }
    } catch (const std::exception& e) {
      log::error("Failed to seed last-active entry:", e.what());
    }
  }
  // When the read above throws, the check inside the try is skipped; a sign-out during a failed
  // read is caught here.
  if (generation != authGeneration_) co_return;
  state_.loading = false;
  changed();
}

void TrackerController::setSelection(int day, int weekOffset) {
  const bool dayChanged = day != state_.selectedDay;
  const bool weekChanged = weekOffset != state_.weekOffset;
  // Choosing what is already shown starts no reload.
  if (!dayChanged && !weekChanged) return;
  state_.selectedDay = day;
  state_.weekOffset = weekOffset;
  if (deps_.auth.isAuthenticated()) {
    // The day is reloaded in both cases, because changing the week moves the selected date too;
    // the week's figures are read again only when the week changed.
    startDayReload();
    if (weekChanged) startWeekReload();
  }
  changed();
}

// Runs `load` and applies its result only if the counter behind `current` still holds
// `generation`. Say Tuesday is loading as generation 5 and the user picks Wednesday, which becomes
// 6: Tuesday's late answer finds 6 and is dropped. A stale failure is dropped as well and raises
// no offline notice. `current` has to outlive the coroutine; the callers pass members of the
// controller.
template <typename Load, typename Apply>
Task<void> TrackerController::reloadIfCurrent(Load load, std::string failure,
                                              const std::uint64_t* current,
                                              std::uint64_t generation, Apply apply) {
  auto settled = settle(load(), std::move(failure));
  auto value = co_await std::move(settled);
  if (generation != *current) co_return;
  noteRead(value.has_value());
  if (!value.has_value()) co_return;
  apply(std::move(*value));
  changed();
}

void TrackerController::startDayReload() {
  // Raising the counter is what makes a day reload still under way stale.
  const std::uint64_t generation = ++dayGeneration_;
  // The date is fixed here and captured by value, so a later selection cannot change what this
  // request asks for.
  const Instant date = clock().selectedDate;
  spawn(reloadIfCurrent(
            [this, date] { return deps_.api.getEntriesForDate(date); },
            "Failed to load day entries:", &dayGeneration_, generation,
            [this](std::vector<TrackedEntry> entries) { state_.dayEntries = std::move(entries); }),
        "day reload");
}

void TrackerController::startWeekReload() {
  // Hours and earnings share one number: a newer week makes both stale together, yet each is
  // applied by itself and one may fail without the other.
  const std::uint64_t generation = ++weekGeneration_;
  const Instant weekStart = clock().weekStart;
  spawn(reloadIfCurrent([this, weekStart] { return deps_.api.getWeekHours(weekStart); },
                        "Failed to load week hours:", &weekGeneration_, generation,
                        [this](WeekHours seconds) { state_.weekSeconds = seconds; }),
        "week hours reload");
  spawn(reloadIfCurrent([this, weekStart] { return deps_.api.getWeekEarnings(weekStart); },
                        "Failed to load week earnings:", &weekGeneration_, generation,
                        [this](double amount) {
                          // A sum that is not finite is stored as 0 and does not spread into the
                          // panel's figures.
                          state_.storedWeekEarnings = std::isfinite(amount) ? amount : 0.0;
                        }),
        "week earnings reload");
}

void TrackerController::onFocus() {
  // Regaining focus rereads projects and clients only; entries and week figures are left to the
  // other reloads.
  if (!deps_.auth.isAuthenticated()) return;
  spawn(focusReload(), "focus refresh");
}

Task<void> TrackerController::focusReload() {
  Task<std::optional<std::vector<ProjectOption>>> projectsTask =
      settle(deps_.api.getProjects(), "focus refresh projects failed:");
  Task<std::optional<std::vector<ClientRow>>> clientsTask =
      settle(deps_.api.getClients(), "focus refresh clients failed:");
  auto all = when_all(std::move(projectsTask), std::move(clientsTask));
  auto [projects, clients] = co_await std::move(all);
  noteRead(projects.has_value() && clients.has_value());
  if (projects.has_value()) state_.projects = std::move(*projects);
  if (clients.has_value()) state_.clients = std::move(*clients);
  changed();
}

Task<void> TrackerController::refreshDay() {
  // Taken once, so that the day and the week asked for belong to the same moment and selection.
  const TrackerClock now = clock();
  Task<std::optional<std::vector<TrackedEntry>>> entriesTask =
      settle(deps_.api.getEntriesForDate(now.selectedDate), "refreshDay entries failed:");
  Task<std::optional<WeekHours>> hoursTask =
      settle(deps_.api.getWeekHours(now.weekStart), "refreshDay week hours failed:");
  Task<std::optional<double>> earningsTask =
      settle(deps_.api.getWeekEarnings(now.weekStart), "refreshDay week earnings failed:");
  auto all = when_all(std::move(entriesTask), std::move(hoursTask), std::move(earningsTask));
  auto [entries, hours, amount] = co_await std::move(all);
  // One missing answer out of three is enough for the offline notice, but the parts that did
  // arrive are still applied below, and a failed part keeps its last known figure.
  noteRead(entries.has_value() && hours.has_value() && amount.has_value());
  if (entries.has_value()) state_.dayEntries = std::move(*entries);
  if (hours.has_value()) state_.weekSeconds = *hours;
  if (amount.has_value()) state_.storedWeekEarnings = std::isfinite(*amount) ? *amount : 0.0;
  changed();
}

// ---- Week and day selection

void TrackerController::onPrevWeek() {
  setSelection(state_.selectedDay, state_.weekOffset - 1);
}

void TrackerController::onNextWeek() {
  // Offset 0 is the current week and earlier weeks are negative. From -1 this goes to 0, and at 0
  // it stays there, so future weeks cannot be reached.
  setSelection(state_.selectedDay, std::min(0, state_.weekOffset + 1));
}

void TrackerController::onDayClick(int day) {
  if (day < 0 || day > 6) return;
  setSelection(day, state_.weekOffset);
}

// ---- Timer actions

Task<void> TrackerController::startTimer(ProjectOption project, bool skipRefresh) {
  // The row id is made here, outside the part that Retry repeats. A first try that reached the
  // service without its answer coming back is then found again by its id instead of becoming a
  // second entry.
  return startTimerAs(std::move(project), skipRefresh, newRowId());
}

Task<void> TrackerController::startTimerAs(ProjectOption project, bool skipRefresh,
                                           std::string entryId) {
  co_await TurnAwaiter(*this);
  const Turn turn(*this);
  // A timer that could not be stopped keeps running: starting a second one
  // would leave two entries running on the service.
  if (state_.isRunning && !co_await stopRunning(skipRefresh)) co_return;

  Task<std::optional<std::optional<TrackedEntry>>> start =
      settle(deps_.api.startEntry(project.id, project.name, entryId), "startEntry failed:");
  // A call that threw and one that answered none become the same thing here: no entry was started.
  std::optional<TrackedEntry> created = (co_await std::move(start)).value_or(std::nullopt);
  if (created.has_value() && created->id.empty()) {
    log::warn("startEntry returned an entry without an id");
    created.reset();
  }
  if (!created.has_value()) {
    // Project and id are bound by value, so Retry asks for the same row even if the lists have
    // been reloaded since.
    reportFailure(
        "Couldn't start the timer for " + project.name + ": the service didn't take the change.",
        std::bind_front(&TrackerController::startTimerAs, this, project, skipRefresh, entryId));
    co_return;
  }
  clearFailure();
  playStart();
  state_.activeProject = std::move(project);
  state_.activeEntryId = created->id;
  // The local count begins when the answer arrives, not when the button was pressed.
  state_.timerStart = deps_.loop.now();
  state_.baseSeconds = 0;
  state_.elapsedSeconds = 0;
  state_.isRunning = true;
  changed();
  // Spawned and not awaited, so the turn ends without waiting for the refresh.
  if (!skipRefresh) spawn(refreshDay(), "refreshDay");
}

Task<void> TrackerController::stopTimer(bool skipRefresh) {
  co_await TurnAwaiter(*this);
  const Turn turn(*this);
  co_await stopRunning(skipRefresh);
}

// Needs the turn to be held by the caller and must not ask for it: it would queue behind that
// caller, which in turn waits for it here. On false the timer state is as it was and the failure
// has been reported; on true nothing runs any more.
Task<bool> TrackerController::stopRunning(bool skipRefresh) {
  if (state_.activeEntryId.has_value()) {
    Task<bool> stop = settleVoid(deps_.api.stopEntry(*state_.activeEntryId, state_.elapsedSeconds),
                                 "stopEntry failed:");
    if (!co_await std::move(stop)) {
      // The entry still runs on the service: so does the timer here.
      reportFailure("Couldn't pause the timer: it is still running on the service.",
                    std::bind_front(&TrackerController::stopTimer, this, false));
      co_return false;
    }
    clearFailure();
  }
  // Remembered before clearTimer() wipes both values.
  if (state_.activeEntryId.has_value() && state_.activeProject.has_value()) {
    state_.lastActiveEntry = LastActiveEntry{*state_.activeEntryId, *state_.activeProject};
  }
  playStop();
  clearTimer();
  changed();
  // Awaited within the caller's turn, so the next timer change begins only after these figures are
  // in.
  if (!skipRefresh) co_await refreshDay();
  co_return true;
}

Task<void> TrackerController::onPlayPause(std::string id) {
  // What the press meant is what the panel showed when it was pressed: a
  // pause of a timer that has stopped meanwhile (or a play of one that runs
  // by now) has nothing left to do.
  const bool pause = state_.isRunning && state_.activeEntryId == id;
  co_await TurnAwaiter(*this);
  const Turn turn(*this);
  // Looked at again after the wait. With two quick presses on a running entry both mean pause; the
  // first stops it, and the second then finds it stopped and does nothing, where a plain toggle
  // would have started it again.
  const bool running = state_.isRunning && state_.activeEntryId == id;
  if (pause && running) {
    co_await stopRunning(false);
  } else if (!pause && !running) {
    co_await continueNow(std::move(id));
  }
}

Task<void> TrackerController::onContinueHere(std::string id) {
  co_await TurnAwaiter(*this);
  const Turn turn(*this);
  // An entry that already runs is left running, so a repeated press or a late Retry does not stop
  // and resume it.
  if (state_.isRunning && state_.activeEntryId == id) co_return;
  co_await continueNow(std::move(id));
}

Task<void> TrackerController::continueNow(std::string id) {
  const TrackedEntry* listed = findEntry(state_.dayEntries, id);
  if (listed == nullptr || listed->project_id.empty()) co_return;
  const ProjectOption* found = findProject(state_.projects, listed->project_id);
  if (found == nullptr) co_return;
  // Copied, like the seconds and the old start below, because stopRunning() refreshes the day and
  // replaces the list that `listed` points into.
  const ProjectOption project = *found;
  // The whole entry's seconds: the list shows an entry across midnight with
  // only its part inside the day.
  const std::int64_t d = std::max<std::int64_t>(
      0, listed->stored_seconds.value_or(listed->duration_seconds.value_or(0)));
  const std::optional<Instant> oldStart = parse_iso(listed->start_time);

  // If the other timer cannot be stopped, that failure has been reported already and this entry
  // stays as it is.
  if (state_.isRunning && !co_await stopRunning(false)) co_return;
  Task<bool> resume = settleVoid(deps_.api.continueEntry(id, d), "continueEntry failed:");
  if (!co_await std::move(resume)) {
    reportFailure("Couldn't continue " + project.name + ": the service didn't take the change.",
                  std::bind_front(&TrackerController::onContinueHere, this, id));
    co_return;
  }
  clearFailure();
  playStart();
  // The service now holds the entry as running from now - d with nothing
  // stored (what a restart reads back); its seconds left the week's stored
  // figures, where the timer counts them instead.
  const TrackerClock shown = clock();
  // Adjusted only if the panel shows the current week and the entry started in it; otherwise its
  // seconds are not part of the figures on display.
  if (oldStart.has_value() && state_.weekOffset == 0 && weekStartOf(*oldStart) == shown.weekStart) {
    // With 7200 s stored for Tuesday and a continued entry of 1800 s, Tuesday drops to 5400 while
    // the timer counts on from 1800, so the total stays the same. The floor of 0 covers figures
    // that were loaded before the entry grew.
    std::int64_t& day = state_.weekSeconds.at(static_cast<std::size_t>(mondayIndex(*oldStart)));
    day = std::max<std::int64_t>(0, day - d);
  }
  state_.activeProject = project;
  state_.activeEntryId = id;
  // Putting the start d seconds back makes the elapsed time the whole entry's time, so the next
  // stop sends the full total; baseSeconds stays 0 or those seconds would be held twice.
  state_.timerStart = deps_.loop.now() - d * 1000;
  state_.baseSeconds = 0;
  state_.elapsedSeconds = d;
  state_.isRunning = true;
  changed();
  spawn(refreshDay(), "refreshDay");
}

Task<void> TrackerController::onStartOnToday(std::string id) {
  const TrackedEntry* listed = findEntry(state_.dayEntries, id);
  if (listed == nullptr) co_return;
  const ProjectOption* found = findProject(state_.projects, listed->project_id);
  if (found == nullptr) co_return;
  // Copied before the waits below, during which the project list may be replaced.
  const ProjectOption project = *found;
  setSelection(mondayIndex(deps_.loop.now()), 0);
  // The refresh is skipped because readToday() follows in any case, also when the timer could not
  // be started.
  co_await startTimer(project, true);
  co_await readToday();
}

Task<void> TrackerController::readToday() {
  // Reads the day and week of the clock, whatever is selected. One reading serves all three
  // requests, so they agree even around midnight.
  const Instant now = deps_.loop.now();
  const Instant weekStart = weekStartOf(now);
  Task<std::optional<std::vector<TrackedEntry>>> entriesTask =
      settle(deps_.api.getEntriesForDate(now), "");
  Task<std::optional<WeekHours>> hoursTask = settle(deps_.api.getWeekHours(weekStart), "");
  Task<std::optional<double>> earningsTask = settle(deps_.api.getWeekEarnings(weekStart), "");
  auto all = when_all(std::move(entriesTask), std::move(hoursTask), std::move(earningsTask));
  auto [entries, hours, amount] = co_await std::move(all);
  noteRead(entries.has_value() && hours.has_value() && amount.has_value());
  if (entries.has_value()) state_.dayEntries = std::move(*entries);
  if (hours.has_value()) state_.weekSeconds = *hours;
  if (amount.has_value()) state_.storedWeekEarnings = std::isfinite(*amount) ? *amount : 0.0;
  changed();
}

void TrackerController::onAdd(std::string projectId, std::int64_t hours, std::int64_t minutes) {
  const ProjectOption* project = findProject(state_.projects, projectId);
  // The entry is described by its project's name, or by an empty text when the id is not in the
  // list.
  std::string description = project != nullptr ? project->name : std::string();
  // Date and row id are settled at the moment of the press, so neither a new selection nor a Retry
  // moves the entry to another day or adds it twice.
  spawn(addThenRefresh(std::move(projectId), std::move(description), clock().selectedDate,
                       secondsOf(hours, minutes), newRowId()),
        "onAdd");
}

Task<void> TrackerController::addThenRefresh(std::string projectId, std::string description,
                                             Instant day, std::int64_t seconds,
                                             std::string entryId) {
  // Takes no turn: a finished entry does not touch the running timer.
  Task<bool> add =
      settleVoid(deps_.api.addManualEntry(projectId, description, day, seconds, entryId),
                 "addManualEntry failed:");
  if (co_await std::move(add)) {
    clearFailure();
  } else {
    // What was typed stays with the notice, to be sent again as it was.
    reportFailure("Couldn't add the entry of " + formatDuration(seconds) + " for " +
                      formatShortDate(day) + ": the service didn't take it.",
                  std::bind_front(&TrackerController::addThenRefresh, this, projectId, description,
                                  day, seconds, entryId));
  }
  // Done after a failure too, since the row may have been stored although the answer was lost.
  co_await refreshDay();
}

Task<void> TrackerController::onCreateProject(ProjectDraft draft) {
  return createProjectAs(std::move(draft), newRowId());
}

Task<void> TrackerController::createProjectAs(ProjectDraft draft, std::string projectId) {
  NewProject input = projectInputFrom(draft);
  // The same id goes out with each Retry, so a project whose answer was lost is not created a
  // second time.
  input.id = projectId;
  Task<std::optional<std::optional<ProjectOption>>> create =
      settle(deps_.api.createProject(std::move(input)), "createProject failed:");
  std::optional<ProjectOption> project = (co_await std::move(create)).value_or(std::nullopt);
  if (!project.has_value()) {
    reportFailure("Couldn't create the project " + draft.name + ": the service didn't take it.",
                  std::bind_front(&TrackerController::createProjectAs, this, draft, projectId));
    co_return;
  }
  clearFailure();
  // The list is kept newest first, so the new project goes to the front and can be picked before
  // the next reload.
  state_.projects.insert(state_.projects.begin(), *project);
  changed();
  // If only this step fails, the notice and its Retry come from startTimerAs() and concern the
  // timer alone; the project is not created again.
  co_await startTimer(std::move(*project), false);
}

Task<void> TrackerController::onEditDuration(std::string id, std::int64_t hours,
                                             std::int64_t minutes) {
  Json fields = Json::object();
  // The only field written is the duration. Writing the same value again changes nothing further,
  // so Retry needs no id of its own kind.
  fields["duration_seconds"] = secondsOf(hours, minutes);
  Task<bool> update =
      settleVoid(deps_.api.updateEntry(id, std::move(fields)), "updateEntry failed:");
  if (co_await std::move(update)) {
    clearFailure();
  } else {
    reportFailure("Couldn't change the entry's duration: the service didn't take the change.",
                  std::bind_front(&TrackerController::onEditDuration, this, id, hours, minutes));
  }
  co_await refreshDay();
}

Task<void> TrackerController::onDeleteEntry(std::string id) {
  // Deleting waits its turn as well, so it cannot cross with a start or stop of the same entry.
  co_await TurnAwaiter(*this);
  const Turn turn(*this);
  Task<bool> remove = settleVoid(deps_.api.deleteEntry(id), "deleteEntry failed:");
  // isGone() is asked only after a failed delete, as && stops at the first false.
  if (!co_await std::move(remove) && !co_await isGone(id)) {
    // The entry is still there (and still running, if it was).
    reportFailure("Couldn't delete the entry: the service didn't take the change.",
                  std::bind_front(&TrackerController::onDeleteEntry, this, id));
    co_return;
  }
  clearFailure();
  // The timer ends without a call to stopEntry(), as there is no row left to stop.
  if (state_.isRunning && state_.activeEntryId == id) clearTimer();
  if (state_.lastActiveEntry.has_value() && state_.lastActiveEntry->id == id) {
    state_.lastActiveEntry.reset();
  }
  changed();
  co_await refreshDay();
}

Task<bool> TrackerController::isGone(std::string id) {
  // A delete sent again after the answer to the first was lost finds nothing
  // to delete: the entry being gone from its day is what the user asked for.
  Task<std::optional<std::vector<TrackedEntry>>> read =
      settle(deps_.api.getEntriesForDate(clock().selectedDate), "");
  const std::optional<std::vector<TrackedEntry>> entries = co_await std::move(read);
  // If the day cannot be read the answer is false, and the delete is then reported as failed.
  co_return entries.has_value() && findEntry(*entries, id) == nullptr;
}

Task<void> TrackerController::onSignOut() {
  // The flag is used up by each press. The first press tries to stop the timer; only if that
  // failed does the next one find the flag set and skip both the turn and the stop.
  const bool confirmed = signOutConfirmPending_;
  signOutConfirmPending_ = false;
  if (!confirmed) {
    co_await TurnAwaiter(*this);
    const Turn turn(*this);
    // No refresh after the stop, because the session is about to end. The turn is given back at
    // the end of this block, before signOut() is awaited.
    if (state_.isRunning && !co_await stopRunning(true)) {
      // The user leaves knowing the entry still runs: a second press signs
      // out anyway; Retry tries the stop again.
      reportFailure(
          "Couldn't stop the running timer, so you are still signed in. Press Sign out again "
          "to sign out anyway (the entry keeps running on the service).",
          std::bind_front(&TrackerController::stopTimer, this, false));
      // Set after reportFailure(), which clears it.
      signOutConfirmPending_ = true;
      co_return;
    }
  } else if (state_.isRunning) {
    log::warn("signed out with the entry still running on the service");
  }
  // Timer and last entry are dropped before the service is asked, so the next user does not find
  // them.
  clearTimer();
  state_.lastActiveEntry.reset();
  changed();
  co_await deps_.auth.signOut();
}

// ---- Idle prompt answers

void TrackerController::onIdleKeep() {
  deps_.idle.clearIdle();
}

void TrackerController::onIdleDiscard() {
  // With no entry running there is nothing to take off, and only the prompt is closed.
  if (!state_.activeEntryId.has_value() || !state_.timerStart.has_value()) {
    deps_.idle.clearIdle();
    return;
  }
  // Limited to the elapsed time, so the start cannot move past the present. With 3600 s elapsed
  // and 600 s idle, the start moves ten minutes later and 3000 s remain.
  const std::int64_t d = std::min(deps_.idle.idleDurationSeconds(), state_.elapsedSeconds);
  *state_.timerStart += d * 1000;
  // Start and count change together, because the next tick computes from the start. Nothing is
  // sent here; the service gets the shorter time with the stop.
  state_.elapsedSeconds = std::max<std::int64_t>(0, state_.elapsedSeconds - d);
  deps_.idle.clearIdle();
  changed();
}

Task<void> TrackerController::onIdleStop() {
  co_await TurnAwaiter(*this);
  const Turn turn(*this);
  if (state_.activeEntryId.has_value()) {
    // The idle time is taken off in the value sent: 3600 s elapsed with 600 s idle is stored as
    // 3000. The floor of 0 covers an idle time longer than the entry.
    const std::int64_t kept =
        std::max<std::int64_t>(0, state_.elapsedSeconds - deps_.idle.idleDurationSeconds());
    Task<bool> stop =
        settleVoid(deps_.api.stopEntry(*state_.activeEntryId, kept), "stopEntry failed:");
    if (!co_await std::move(stop)) {
      // The idle prompt stays up, so the answer can be given again.
      reportFailure("Couldn't stop the timer: it is still running on the service.", {});
      co_return;
    }
    clearFailure();
  }
  playStop();
  clearTimer();
  deps_.idle.clearIdle();
  changed();
  co_await refreshDay();
}

// ---- Web app

void TrackerController::onOpenWebApp() {
  // Slashes at the end are removed first, so the address comes out the same whether or not the
  // setting ends in one.
  std::string url = deps_.webAppUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/login";
  spawn(openWebApp(std::move(url)), "open web app");
}

Task<void> TrackerController::openWebApp(std::string url) const {
  if (deps_.host == nullptr) {
    log::warn("open web app: no host to open", url);
    co_return;
  }
  try {
    Task<void> open = deps_.host->openUrl(url);
    co_await std::move(open);
  } catch (const std::exception& e) {
    log::warn("open web app failed:", e.what());
  }
}

// ---- Page actions

Task<ActionReply> TrackerController::signInAction(std::string email, std::string password) {
  // The reply's value is null when signed in and a text when not. An exception is answered in the
  // same form, with its message as the text.
  ActionReply answer;
  try {
    Task<std::optional<std::string>> attempt =
        deps_.auth.signIn(std::move(email), std::move(password));
    std::optional<std::string> refused = co_await std::move(attempt);
    answer.value = refused.has_value() ? nlohmann::json(*refused) : nlohmann::json(nullptr);
  } catch (const std::exception& e) {
    answer.value = e.what();
  }
  co_return answer;
}

void TrackerController::dispatch(std::string_view action, const nlohmann::json& args,
                                 std::function<void(ActionReply)> reply) {
  // Name and arguments are copied into the coroutine, because the caller's view and reference may
  // end while a sign-in is still waiting.
  spawn(replyWhenDone(std::string(action), args, std::move(reply)), "action");
}

Task<void> TrackerController::replyWhenDone(std::string action, nlohmann::json args,
                                            std::function<void(ActionReply)> reply) {
  Task<ActionReply> task = perform(std::move(action), std::move(args));
  ActionReply answer = co_await std::move(task);
  if (reply) reply(std::move(answer));
}

Task<ActionReply> TrackerController::perform(std::string action, nlohmann::json args) {
  // A well-formed sign-in is the one action whose reply waits for its outcome. The others are
  // answered by start() as soon as they are under way, so their reply means accepted, not done; a
  // later failure shows up as a notice.
  if (action == "signIn" && args.is_array() && args.size() == 2 && args[0].is_string() &&
      args[1].is_string()) {
    Task<ActionReply> signIn = signInAction(args[0].get<std::string>(), args[1].get<std::string>());
    co_return co_await std::move(signIn);
  }
  co_return start(action, args);
}

void TrackerController::setSoundEnabled(bool on) {
  const bool wasOn = deps_.preferences.soundEnabled();
  deps_.preferences.setSoundEnabled(on);
  // Switching sounds on plays the start chime once as a sample; setting what is
  // already set plays nothing.
  if (on && !wasOn && deps_.chimes != nullptr) deps_.chimes->playStartChime();
}

// Looks the action up in three tables and then among the named cases, checks its arguments, and
// runs or spawns it. Checks come before any effect, so a refused action has changed nothing.
ActionReply TrackerController::start(std::string_view action, const nlohmann::json& args) {
  using Self = TrackerController;
  // The actions without arguments.
  static constexpr std::array<std::pair<std::string_view, void (*)(Self&)>, 14> kPlain{{
      {"pageReady", [](Self& c) { c.pushNow(); }},
      {"onPrevWeek", [](Self& c) { c.onPrevWeek(); }},
      {"onNextWeek", [](Self& c) { c.onNextWeek(); }},
      {"onOpenWebApp", [](Self& c) { c.onOpenWebApp(); }},
      {"onSignOut", [](Self& c) { spawn(c.onSignOut(), "onSignOut"); }},
      {"onIdleKeep", [](Self& c) { c.onIdleKeep(); }},
      {"onIdleDiscard", [](Self& c) { c.onIdleDiscard(); }},
      {"onIdleStop", [](Self& c) { spawn(c.onIdleStop(), "onIdleStop"); }},
      {"onRetry", [](Self& c) { c.retryFailed(); }},
      {"onDismissNotice", [](Self& c) { c.dismissNotice(); }},
      {"toggleTheme", [](Self& c) { c.deps_.theme.toggle(); }},
      // The settings switches flip what is stored now, not what the page last saw,
      // so quick presses each count.
      {"toggleSoundEnabled",
       [](Self& c) { c.setSoundEnabled(!c.deps_.preferences.soundEnabled()); }},
      {"toggleShowEarnings",
       [](Self& c) { c.deps_.preferences.setShowEarnings(!c.deps_.preferences.showEarnings()); }},
      {"toggleLaunchAtLogin",
       [](Self& c) { c.deps_.preferences.setLaunchAtLogin(!c.deps_.preferences.launchAtLogin()); }},
  }};
  // The actions on one entry, named by its id.
  static constexpr std::array<std::pair<std::string_view, Task<void> (Self::*)(std::string)>, 4>
      kOnEntry{{
          {"onPlayPause", &Self::onPlayPause},
          {"onContinueHere", &Self::onContinueHere},
          {"onStartOnToday", &Self::onStartOnToday},
          {"onDeleteEntry", &Self::onDeleteEntry},
      }};
  // The switches of the settings card.
  static constexpr std::array<std::pair<std::string_view, void (*)(Self&, bool)>, 3> kSwitch{{
      {"setSoundEnabled", [](Self& c, bool on) { c.setSoundEnabled(on); }},
      {"setShowEarnings", [](Self& c, bool on) { c.deps_.preferences.setShowEarnings(on); }},
      {"setLaunchAtLogin", [](Self& c, bool on) { c.deps_.preferences.setLaunchAtLogin(on); }},
  }};
  // Generic because the tables differ in element type; a name that is not found gives the table's
  // end.
  const auto named = [action](const auto& table) {
    return std::find_if(table.begin(), table.end(),
                        [action](const auto& entry) { return entry.first == action; });
  };

  try {
    const Args a(action, args);
    if (const auto plain = named(kPlain); plain != kPlain.end()) {
      a.expectCount(0);
      plain->second(*this);
    } else if (const auto entry = named(kOnEntry); entry != kOnEntry.end()) {
      a.expectCount(1);
      // The id is checked while the call is being built, so a bad one throws before the coroutine
      // exists.
      spawn((this->*(entry->second))(a.id(0, "entryId")), std::string(action));
    } else if (const auto toggle = named(kSwitch); toggle != kSwitch.end()) {
      a.expectCount(1);
      toggle->second(*this, a.flag(0, "on"));
    } else if (action == "signIn") {
      // Well-formed sign-ins are taken by perform(); this one is not.
      a.expectCount(2);
      (void)a.text(0, "email");
      (void)a.text(1, "password");
    } else if (action == "onDayClick") {
      a.expectCount(1);
      // The range 0 to 6 has been checked, so narrowing to int loses nothing.
      onDayClick(static_cast<int>(a.whole(0, "day", 0, 6)));
    } else if (action == "onEditDuration" || action == "onAdd") {
      a.expectCount(3);
      std::string id = a.id(0, action == "onAdd" ? "projectId" : "entryId");
      const std::int64_t hours = a.whole(1, "hours", 0, kMaxFormHours);
      const std::int64_t minutes = a.whole(2, "minutes", 0, 59);
      if (action == "onAdd") {
        // onAdd() spawns its own coroutine, whereas onEditDuration() returns a task that has to be
        // spawned here.
        onAdd(std::move(id), hours, minutes);
      } else {
        spawn(onEditDuration(std::move(id), hours, minutes), "onEditDuration");
      }
    } else if (action == "onCreateProject") {
      a.expectCount(1);
      spawn(onCreateProject(a.draft(0)), "onCreateProject");
    } else if (action == "setThreshold") {
      a.expectCount(1);
      deps_.idle.setThreshold(static_cast<int>(
          a.whole(0, "minutes", IdleStore::kMinThresholdMinutes, IdleStore::kMaxThresholdMinutes)));
    } else {
      // Thrown and not returned, so an unknown name is logged and answered by the same handler as
      // a bad argument.
      throw ArgError("unknown action \"" + std::string(action) + "\"");
    }
  } catch (const ArgError& e) {
    log::error("action refused:", e.what());
    return ActionReply{false, nullptr, e.what()};
  }
  return ActionReply{};
}

}  // namespace tallyden
