// The program's Loop on Windows: the Win32 message loop of the thread that
// creates it. A message-only window owned by that thread receives the wake-up
// for cross-thread posts and the timers, so both keep running while a modal
// loop of the system (a menu, a message box, a window being dragged) pumps
// messages instead of run().
//
//   Win32Loop loop;                       // on the UI thread
//   Timer tick(loop, 1000, [&] { refresh(); }, Timer::kRepeat);
//   std::thread([&] { loop.post([&] { loop.quit(0); }); }).detach();
//   int code = loop.run();                // 0
//
// post() is safe from any thread; posts run in the order they were made, each
// batch on one turn of the loop. Timers, add_timer() and cancel_timer() belong
// to the loop thread. A callback that throws is logged and the loop goes on.
// Timers, like input and painting, come after posted work: a post that posts
// again forever starves them, as it would starve the window.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "runtime/loop.h"

namespace tallyden {

class Win32Loop final : public Loop {
 public:
  // Creates the loop's window on the calling thread, which becomes the loop
  // thread. Throws std::runtime_error when the window cannot be created.
  Win32Loop();
  // Loop thread only. Posts not yet run are dropped; timers stop.
  ~Win32Loop() override;
  Win32Loop(const Win32Loop&) = delete;
  Win32Loop& operator=(const Win32Loop&) = delete;

  [[nodiscard]] Millis now() const override;
  void post(std::function<void()> fn) override;
  [[nodiscard]] TimerId add_timer(Millis delay, std::function<void()> fn, bool repeating) override;
  void cancel_timer(TimerId id) override;

  // Pumps the thread's messages (all of its windows, not only the loop's)
  // until quit() or a WM_QUIT from elsewhere, and returns the exit code.
  // Loop thread only; may be called again after it returns.
  int run();
  // Ends run() with `code` once the messages already queued are handled.
  // Safe from any thread.
  void quit(int code);

 private:
  struct TimerData {
    bool repeating;
    std::function<void()> fn;
  };

  friend struct Win32LoopWindow;  // the window procedure, in the source file

  void run_posts();
  void on_timer(TimerId id);

  void* window_ = nullptr;  // the HWND: the header stays free of <windows.h>

  std::mutex mutex_;  // guards posts_ and wake_pending_
  std::deque<std::function<void()>> posts_;
  bool wake_pending_ = false;

  TimerId next_id_ = 1;
  std::unordered_map<TimerId, TimerData> timers_;
};

}  // namespace tallyden
