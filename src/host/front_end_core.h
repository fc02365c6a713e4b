// The native side of the page: everything behind the views. The page reports
// each gesture as one action; the core answers the few that have an answer and
// pushes whole view states through a ViewSink.
//
// The tracker controller implements this; LoadingCore stands in until then.
//
//   class Controller : public FrontEndCore {
//     void attach(ViewSink& sink) override { sink_ = &sink; }
//     Task<std::optional<json>> on_action(std::string name, json args) override { ... }
//   };
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "runtime/task.h"

namespace tallyden::host {

class ViewSink {
 public:
  virtual ~ViewSink() = default;
  // Hands the page the whole view state. Pushes are coalesced to one per loop
  // turn and held while the panel is hidden; the newest is sent on show.
  virtual void push_state(nlohmann::json state) = 0;
};

class FrontEndCore {
 public:
  virtual ~FrontEndCore() = default;

  // Called once, before the first action; `sink` outlives the core's use of it.
  virtual void attach(ViewSink& sink) = 0;

  // One view action with its positional arguments (a JSON array), on the UI
  // thread. The value is the action's answer (only `signIn` has one: the
  // refusal text or null); nullopt means the action has no answer. A thrown
  // exception becomes an error answer.
  virtual Task<std::optional<nlohmann::json>> on_action(std::string name, nlohmann::json args) = 0;
};

}  // namespace tallyden::host
