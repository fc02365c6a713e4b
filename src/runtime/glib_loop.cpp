#include "runtime/glib_loop.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "runtime/log.h"

namespace tallyden {
namespace {

// Runs a callback of the loop. An exception must not leave it: it would cross
// GLib's C frames and end the program; it is logged and the loop goes on.
void runGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log::error("loop callback failed:", e.what());
  } catch (...) {
    log::error("loop callback failed:", "an exception that is not a std::exception");
  }
}

}  // namespace

struct GlibLoop::TimerData {
  GlibLoop* loop;
  TimerId id;
  bool repeating;
  std::function<void()> fn;
};

GlibLoop::GlibLoop(GMainContext* context)
    : context_(context != nullptr ? g_main_context_ref(context)
                                  : g_main_context_ref_thread_default()),
      main_loop_(g_main_loop_new(context_, FALSE)) {
}

GlibLoop::~GlibLoop() {
  for (auto& [id, source] : timers_) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_main_loop_unref(main_loop_);
  g_main_context_unref(context_);
}

Millis GlibLoop::now() const {
  return g_get_real_time() / 1000;
}

void GlibLoop::post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        runGuarded(*static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

gboolean GlibLoop::on_timer(gpointer data) {
  auto* timer = static_cast<TimerData*>(data);
  if (!timer->repeating) {
    // Forget the source before running, so the callback may add timers freely
    // and a cancel from inside it is a no-op.
    auto it = timer->loop->timers_.find(timer->id);
    if (it != timer->loop->timers_.end()) {
      g_source_unref(it->second);
      timer->loop->timers_.erase(it);
    }
    auto fn = std::move(timer->fn);
    runGuarded(fn);
    return G_SOURCE_REMOVE;
  }
  // Copy: the callback may cancel this very timer, which frees `timer`.
  auto fn = timer->fn;
  runGuarded(fn);
  return G_SOURCE_CONTINUE;
}

Loop::TimerId GlibLoop::add_timer(Millis delay, std::function<void()> fn, bool repeating) {
  const TimerId id = next_id_++;
  auto* data = new TimerData{this, id, repeating, std::move(fn)};
  const auto interval = static_cast<guint>(std::clamp<Millis>(delay, 0, G_MAXUINT));
  GSource* source = g_timeout_source_new(interval);
  g_source_set_callback(source, &GlibLoop::on_timer, data,
                        [](gpointer p) { delete static_cast<TimerData*>(p); });
  g_source_attach(source, context_);
  timers_.emplace(id, source);
  return id;
}

void GlibLoop::cancel_timer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  GSource* source = it->second;
  timers_.erase(it);
  g_source_destroy(source);
  g_source_unref(source);
}

void GlibLoop::run() {
  // While it runs, the context is the thread's default, so that asynchronous
  // GIO work started from its callbacks (libsoup's connections) reports back
  // to it rather than to the global default context.
  g_main_context_push_thread_default(context_);
  g_main_loop_run(main_loop_);
  g_main_context_pop_thread_default(context_);
}

void GlibLoop::quit() {
  g_main_loop_quit(main_loop_);
}

}  // namespace tallyden
