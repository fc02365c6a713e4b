// The page's channel to the native side: decodes the page's messages, routes
// commands through the Router and actions to the FrontEndCore, answers with
// `__TALLYDEN__.reply`, and pushes view states with `__TALLYDEN__.state`.
//
// Messages (JSON text):
//   {"id":N,"cmd":NAME,"args":{...}}     -> {"id":N,"ok":VALUE} | {"id":N,"err":TEXT},
//                                           when the command finishes
//   {"id":N,"action":NAME,"args":[...]}  -> an answer only when the core has one
//   {"id":N,"action":"pageInput","args":[HELD]} -> the bridge's own: whether the
//                                           page holds unsaved input (kept then)
// The page is released while the panel stays hidden (page_release.h) and made
// again on the next show; `pageReady`, sent after its first render, lets the
// window show it.
// Only messages from the embedded page's origin are accepted.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/front_end_core.h"
#include "host/page_release.h"
#include "host/router.h"
#include "platform/platform.h"
#include "runtime/loop.h"

namespace tallyden::host {

class PageBridge final : public ViewSink {
 public:
  PageBridge(Loop& loop, Router& router, FrontEndCore& core, std::string window_label,
             Millis release_delay = kPageReleaseDelay);
  ~PageBridge() override;
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The script that must run before the page's own: defines the global.
  static std::string init_script();

  // Connects the page's web view and window (for visibility); before this,
  // answers and states wait.
  void connect(platform::WebView& view, platform::Window& window);

  // One message posted by the page.
  void on_message(const std::string& text, bool from_page_origin);

  void push_state(nlohmann::json state) override;

  // A new document of the page exists, its own scripts not yet run: it gets
  // the newest state at once, so that its first frame can show it (and a
  // reloaded page does not wait for the next change).
  void on_document_start();

 private:
  // `router` outlives the bridge; `self` tells whether the bridge still does.
  static Task<void> run_command(std::weak_ptr<PageBridge*> self, Router* router, nlohmann::json id,
                                std::string name, nlohmann::json args, CallContext context);
  static Task<void> run_action(std::weak_ptr<PageBridge*> self, FrontEndCore* core,
                               nlohmann::json id, std::string name, nlohmann::json args);
  void reply(const nlohmann::json& message);
  void schedule_flush();
  void flush();
  [[nodiscard]] bool can_send() const;
  void send_state();
  void on_visibility(bool visible);

  Loop& loop_;
  Router& router_;
  FrontEndCore& core_;
  std::string window_label_;
  platform::WebView* view_ = nullptr;
  platform::Window* window_ = nullptr;
  std::optional<nlohmann::json> unsent_state_;
  // The newest state sent, as sent: a new document starts from it.
  std::string sent_state_;
  bool flush_posted_ = false;
  PageRelease release_;
  std::shared_ptr<PageBridge*> alive_;
};

}  // namespace tallyden::host
