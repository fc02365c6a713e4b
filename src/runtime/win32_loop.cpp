#include "runtime/win32_loop.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "runtime/log.h"

namespace tallyden {
namespace {

HWND as_window(void* window) {
  return static_cast<HWND>(window);
}

constexpr wchar_t kWindowClass[] = L"TallydenLoopWindow";
// The one wake-up for a batch of posts, and the request to end run().
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT kQuitMessage = WM_APP + 2;

// FILETIME counts 100 ns steps from 1601-01-01; the Unix epoch is this many later.
constexpr long long kUnixEpochIn100ns = 116'444'736'000'000'000LL;

// Runs a callback of the loop. An exception must not unwind through the
// system's dispatch code (it cannot carry C++ exceptions) nor end the program:
// it is written to the console and the loop goes on.
template <typename Fn>
void run_guarded(Fn& fn, std::string_view what) {
  try {
    fn();
  } catch (const std::exception& e) {
    log::error("Unhandled error in a", what, "of the event loop:", e.what());
  } catch (...) {
    log::error("Unhandled error in a", what, "of the event loop: an unknown exception");
  }
}

}  // namespace

struct Win32LoopWindow {
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The window's user data is the loop, set right after creation.
    auto* loop = reinterpret_cast<Win32Loop*>(  // NOLINT(performance-no-int-to-ptr)
        GetWindowLongPtrW(window, GWLP_USERDATA));
    if (loop != nullptr) {
      switch (message) {
        case kWakeMessage:
          loop->run_posts();
          return 0;
        case WM_TIMER:
          loop->on_timer(static_cast<Loop::TimerId>(wparam));
          return 0;
        case kQuitMessage:
          // WM_QUIT also ends a modal loop of the system that is running now,
          // which passes it on to run().
          PostQuitMessage(static_cast<int>(wparam));
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  static void register_class() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kWindowClass;
    // A second loop (another thread, or a test) finds the class registered.
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      throw std::runtime_error("cannot register the event loop's window class (error " +
                               std::to_string(GetLastError()) + ")");
    }
  }
};

Win32Loop::Win32Loop() {
  Win32LoopWindow::register_class();
  HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    throw std::runtime_error("cannot create the event loop's window (error " +
                             std::to_string(GetLastError()) + ")");
  }
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  window_ = window;
}

Win32Loop::~Win32Loop() {
  for (const auto& entry : timers_)
    KillTimer(as_window(window_), static_cast<UINT_PTR>(entry.first));
  // Messages still queued for the window find no loop behind it.
  SetWindowLongPtrW(as_window(window_), GWLP_USERDATA, 0);
  DestroyWindow(as_window(window_));
}

Millis Win32Loop::now() const {
  FILETIME time{};
  GetSystemTimePreciseAsFileTime(&time);
  ULARGE_INTEGER ticks{};
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  return (static_cast<long long>(ticks.QuadPart) - kUnixEpochIn100ns) / 10'000;
}

void Win32Loop::post(std::function<void()> fn) {
  const std::lock_guard lock(mutex_);
  posts_.push_back(std::move(fn));
  if (wake_pending_) return;  // the queued wake-up runs this one too
  // Only a full message queue (10,000 messages) refuses; the post stays
  // queued and the next post tries the wake-up again.
  wake_pending_ = PostMessageW(as_window(window_), kWakeMessage, 0, 0) != FALSE;
  if (!wake_pending_) log::warn("Event loop: the wake-up for a post could not be queued");
}

void Win32Loop::run_posts() {
  std::deque<std::function<void()>> batch;
  {
    const std::lock_guard lock(mutex_);
    batch.swap(posts_);
    wake_pending_ = false;
  }
  // Posts made while this batch runs wait for their own wake-up, so a post
  // that posts again never starves the rest of the thread's messages.
  for (auto& fn : batch) run_guarded(fn, "posted task");
}

Loop::TimerId Win32Loop::add_timer(Millis delay, std::function<void()> fn, bool repeating) {
  const TimerId id = next_id_++;
  // SetTimer rounds up to its own minimum (10 ms) and caps at about 24 days.
  const auto interval =
      static_cast<UINT>(std::clamp<Millis>(delay, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  if (SetTimer(as_window(window_), static_cast<UINT_PTR>(id), interval, nullptr) == 0) {
    throw std::runtime_error("cannot start a timer (error " + std::to_string(GetLastError()) + ")");
  }
  timers_.emplace(id, TimerData{repeating, std::move(fn)});
  return id;
}

void Win32Loop::cancel_timer(TimerId id) {
  if (timers_.erase(id) == 0) return;
  KillTimer(as_window(window_), static_cast<UINT_PTR>(id));
}

void Win32Loop::on_timer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;  // cancelled after the system generated the message
  if (!it->second.repeating) {
    // Forgotten before it runs, so the callback may add timers freely and a
    // cancel from inside it is a no-op.
    KillTimer(as_window(window_), static_cast<UINT_PTR>(id));
    auto fn = std::move(it->second.fn);
    timers_.erase(it);
    run_guarded(fn, "timer");
    return;
  }
  // A copy: the callback may cancel this very timer, which destroys its entry.
  auto fn = it->second.fn;
  run_guarded(fn, "timer");
}

int Win32Loop::run() {
  MSG message{};
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    if (got == -1) {
      log::error("Event loop: GetMessageW failed with error", std::to_string(GetLastError()));
      return -1;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void Win32Loop::quit(int code) {
  // Through the window, so that it works from any thread and runs after what
  // is already queued.
  if (PostMessageW(as_window(window_), kQuitMessage, static_cast<WPARAM>(code), 0) == FALSE) {
    log::error("Event loop: the request to quit could not be queued");
  }
}

}  // namespace tallyden
