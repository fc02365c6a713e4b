// Tells listeners that something changed. A listener stays registered as long as
// the Subscription returned for it lives; either side may go first.
//
//   Subscription sub = store.subscribe([&] { pushViewState(); });
//   ...  // sub's destructor unsubscribes
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tallyden {

namespace detail {
struct ListenerRegistry {
  std::map<std::uint64_t, std::function<void()>> listeners;
  std::uint64_t nextId = 0;
};
}  // namespace detail

class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::ListenerRegistry> registry, std::uint64_t id)
      : registry_(std::move(registry)), id_(id) {}
  Subscription(Subscription&& other) noexcept
      : registry_(std::exchange(other.registry_, {})), id_(other.id_) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      registry_ = std::exchange(other.registry_, {});
      id_ = other.id_;
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  // Unsubscribes now.
  void reset() {
    if (const auto registry = registry_.lock()) registry->listeners.erase(id_);
    registry_.reset();
  }

 private:
  std::weak_ptr<detail::ListenerRegistry> registry_;
  std::uint64_t id_ = 0;
};

class ChangeSignal {
 public:
  // Const so that readers of an object may follow its changes.
  Subscription subscribe(std::function<void()> listener) const {
    const std::uint64_t id = registry_->nextId++;
    registry_->listeners.emplace(id, std::move(listener));
    return {registry_, id};
  }

  // Calls every listener once. Listeners may subscribe or unsubscribe others (or
  // themselves) meanwhile: one removed before its turn is not called, one added
  // waits for the next change.
  void notify() const {
    const std::shared_ptr<detail::ListenerRegistry> registry = registry_;
    std::vector<std::uint64_t> ids;
    ids.reserve(registry->listeners.size());
    for (const auto& entry : registry->listeners) ids.push_back(entry.first);
    for (const std::uint64_t id : ids) {
      const auto found = registry->listeners.find(id);
      if (found == registry->listeners.end()) continue;
      const std::function<void()> listener = found->second;  // may unsubscribe itself
      listener();
    }
  }

 private:
  std::shared_ptr<detail::ListenerRegistry> registry_ =
      std::make_shared<detail::ListenerRegistry>();
};

}  // namespace tallyden
