#include "host/bridge.h"

#include <exception>
#include <string_view>
#include <utility>

#include "config/identity.h"
#include "runtime/log.h"

namespace tallyden::host {
namespace {

// Deepest nesting of arrays and objects a page message may have; the page's
// messages need a handful of levels.
constexpr int kMaxNesting = 64;

// Whether the JSON text nests arrays or objects deeper than `limit`, found
// before it is parsed (brackets inside strings do not count).
bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

PageBridge::PageBridge(Loop& loop, Router& router, FrontEndCore& core, std::string window_label,
                       Millis release_delay)
    : loop_(loop),
      router_(router),
      core_(core),
      window_label_(std::move(window_label)),
      release_(loop, release_delay,
               [this] {
                 if (view_ != nullptr && view_->release_page()) {
                   log::info("bridge: the hidden panel's page was released");
                 }
               }),
      alive_(std::make_shared<PageBridge*>(this)) {
  core_.attach(*this);
}

PageBridge::~PageBridge() {
  *alive_ = nullptr;
}

void PageBridge::connect(platform::WebView& view, platform::Window& window) {
  view_ = &view;
  window_ = &window;
  window.on_visibility_changed([this](bool visible) { on_visibility(visible); });
  release_.on_visibility(window.is_visible().value_or(true));
  if (unsent_state_) schedule_flush();
}

void PageBridge::on_visibility(bool visible) {
  release_.on_visibility(visible);
  if (visible && unsent_state_) schedule_flush();
}

void PageBridge::on_message(const std::string& text, bool from_page_origin) {
  if (!from_page_origin) {
    log::warn("bridge: refused a message from outside the page's origin");
    return;
  }
  if (nestsDeeperThan(text, kMaxNesting)) {
    log::warn("bridge: refused a message nested deeper than", std::to_string(kMaxNesting),
              "levels");
    return;
  }
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer()) {
    log::warn("bridge: ignored a message without a numeric id");
    return;
  }
  const nlohmann::json id = message["id"];
  if (message.contains("cmd") && message["cmd"].is_string()) {
    nlohmann::json args = message.value("args", nlohmann::json::object());
    // Most commands finish inside spawn and answer at once; the updater's
    // answer when their network work is done.
    spawn(run_command(alive_, &router_, id, message["cmd"].get<std::string>(), std::move(args),
                      {.window_label = window_label_, .origin = config::Origin::kLocal}),
          "page command");
    return;
  }
  if (message.contains("action") && message["action"].is_string()) {
    nlohmann::json args = message.value("args", nlohmann::json::array());
    if (!args.is_array()) args = nlohmann::json::array({args});
    const std::string& action = message["action"].get_ref<const std::string&>();
    if (action == "pageInput") {
      // The bridge's own: the core never sees it. Anything but `false` keeps
      // the page, so a malformed report errs on the side of the user's text.
      release_.on_page_input(args.empty() || args[0] != false);
      return;
    }
    // Sent once the page's first render is done: a show waiting for it goes on.
    if (action == "pageReady" && view_ != nullptr) view_->page_drawn();
    spawn(run_action(alive_, &core_, id, message["action"].get<std::string>(), std::move(args)),
          "page action");
    return;
  }
  reply({{"id", id}, {"err", "message has neither a command nor an action"}});
}

Task<void> PageBridge::run_command(std::weak_ptr<PageBridge*> self, Router* router,
                                   nlohmann::json id, std::string name, nlohmann::json args,
                                   CallContext context) {
  nlohmann::json message = {{"id", id}};
  try {
    Task<CommandResult> invoking =
        router->invoke_async(std::move(name), std::move(args), std::move(context));
    const CommandResult result = co_await std::move(invoking);
    if (result.is_ok()) {
      message["ok"] = result.value();
    } else {
      message["err"] = result.error_text();
    }
  } catch (const std::exception& e) {
    // The page waits for every command's answer: a failure is one too.
    message["err"] = e.what();
  }
  auto bridge = self.lock();
  if (!bridge || *bridge == nullptr) co_return;
  (*bridge)->reply(message);
}

Task<void> PageBridge::run_action(std::weak_ptr<PageBridge*> self, FrontEndCore* core,
                                  nlohmann::json id, std::string name, nlohmann::json args) {
  std::optional<nlohmann::json> answer;
  std::string error;
  try {
    answer = co_await core->on_action(name, std::move(args));
  } catch (const std::exception& e) {
    error = e.what();
    log::error("bridge: action", name, "failed:", error);
  }
  auto bridge = self.lock();
  if (!bridge || *bridge == nullptr) co_return;
  if (!error.empty()) {
    (*bridge)->reply({{"id", id}, {"err", error}});
  } else if (answer) {
    (*bridge)->reply({{"id", id}, {"ok", *answer}});
  }
}

void PageBridge::reply(const nlohmann::json& message) {
  if (view_ == nullptr) return;
  view_->send_to_page(nlohmann::json{{"reply", message}}.dump(-1, ' ', true));
}

void PageBridge::push_state(nlohmann::json state) {
  unsent_state_ = std::move(state);
  schedule_flush();
}

void PageBridge::schedule_flush() {
  if (flush_posted_) return;
  flush_posted_ = true;
  std::weak_ptr<PageBridge*> self = alive_;
  loop_.post([self] {
    if (auto bridge = self.lock(); bridge && *bridge != nullptr) (*bridge)->flush();
  });
}

void PageBridge::on_document_start() {
  // Sent at once, not on the next loop turn: the page's script is on its way.
  if (unsent_state_) {
    flush();
  } else if (!sent_state_.empty() && can_send()) {
    send_state();
  }
}

bool PageBridge::can_send() const {
  // Held while hidden; the visibility handler sends the newest on show.
  return view_ != nullptr && (window_ == nullptr || window_->is_visible().value_or(true));
}

void PageBridge::flush() {
  flush_posted_ = false;
  if (!unsent_state_ || !can_send()) return;
  sent_state_ = unsent_state_->dump(-1, ' ', true);
  unsent_state_.reset();
  send_state();
}

void PageBridge::send_state() {
  view_->send_to_page(R"({"state":)" + sent_state_ + "}");
}

}  // namespace tallyden::host
