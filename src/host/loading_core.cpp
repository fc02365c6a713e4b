/*
 * Answers pageReady by pushing one fixed loading state and signIn with a refusal text; other
 * actions do nothing, and arguments are ignored.
 */
#include "host/loading_core.h"

namespace tallyden::host {

nlohmann::json LoadingCore::loading_state() {
  return {{"screen", "loading"},  {"mode", "light"},        {"soundEnabled", true},
          {"showEarnings", true}, {"launchAtLogin", false}, {"thresholdMinutes", 5},
          {"panel", nullptr}};
}

Task<std::optional<nlohmann::json>> LoadingCore::on_action(std::string name,
                                                           nlohmann::json /*args*/) {
  // Without an attached sink the push is skipped; pageReady itself gets no answer.
  if (name == "pageReady" && sink_ != nullptr) sink_->push_state(loading_state());
  if (name == "signIn") co_return nlohmann::json("Signing in is not available in this build yet");
  co_return std::nullopt;
}

}  // namespace tallyden::host
