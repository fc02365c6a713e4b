// The stand-in core: keeps the page on its loading screen and answers a
// sign-in with a clear refusal, until the tracker controller is wired in.
#pragma once

#include "host/front_end_core.h"

namespace tallyden::host {

class LoadingCore final : public FrontEndCore {
 public:
  void attach(ViewSink& sink) override { sink_ = &sink; }
  Task<std::optional<nlohmann::json>> on_action(std::string name, nlohmann::json args) override;

  // The state shown: the loading screen with neutral preferences.
  static nlohmann::json loading_state();

 private:
  ViewSink* sink_ = nullptr;
};

}  // namespace tallyden::host
