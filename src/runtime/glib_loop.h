// The program's Loop: runs on a GLib main context (the GTK main loop's, by
// default). post() is safe from any thread; timers belong to the loop thread.
#pragma once

#include <glib.h>

#include <unordered_map>

#include "runtime/loop.h"

namespace tallyden {

class GlibLoop final : public Loop {
 public:
  // Runs on `context`; nullptr means the global default context.
  explicit GlibLoop(GMainContext* context = nullptr);
  ~GlibLoop() override;
  GlibLoop(const GlibLoop&) = delete;
  GlibLoop& operator=(const GlibLoop&) = delete;

  [[nodiscard]] Millis now() const override;
  void post(std::function<void()> fn) override;
  [[nodiscard]] TimerId add_timer(Millis delay, std::function<void()> fn, bool repeating) override;
  void cancel_timer(TimerId id) override;

  // Runs the loop until quit(). Not needed where GTK runs the default context.
  void run();
  void quit();

  [[nodiscard]] GMainContext* context() const { return context_; }

 private:
  struct TimerData;
  static gboolean on_timer(gpointer data);

  GMainContext* context_;
  GMainLoop* main_loop_;
  TimerId next_id_ = 1;
  std::unordered_map<TimerId, GSource*> timers_;
};

}  // namespace tallyden
