// The common persistence of the preference stores: a store's persisted fields
// live as one JSON record under the store's key in LocalStorage,
//
//   {"state":{"soundEnabled":true,"showEarnings":false,"launchAtLogin":false},"version":0}
//
// with the members of `state` in the store's field order and no whitespace.
//
// Loading happens once, in the store's constructor, so the first render sees
// the stored values:
// - no record, or a record that is not a JSON object, or whose `state` is not an
//   object: the defaults stay (a record that is not JSON logs one warning);
// - a numeric `version` other than 0: the defaults stay and the migration
//   message is logged (there are no migrations). A missing or non-numeric
//   `version` counts as 0;
// - otherwise each member of `state` that the store defines replaces that field
//   when its type and range fit the field; a member that does not fit is ignored
//   and the field keeps its default. Members the store does not define are kept
//   as they are in unknownMembers() for the life of the store; the record only
//   ever holds the store's own persisted fields, so the next write drops them.
//
// Every operation writes the record at once, also when nothing changed, and
// then notifies the store's listeners. Nothing is ever deleted.
#pragma once

#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/change_signal.h"
#include "runtime/local_storage.h"

namespace tallyden {

class PersistedStore {
 public:
  PersistedStore(const PersistedStore&) = delete;
  PersistedStore& operator=(const PersistedStore&) = delete;
  virtual ~PersistedStore() = default;

  [[nodiscard]] const std::string& key() const { return key_; }

  // Called after every change of the store (after its record is written).
  Subscription subscribe(std::function<void()> listener) const {
    return changed_.subscribe(std::move(listener));
  }

  // Members of the loaded `state` that the store does not define, as stored.
  [[nodiscard]] const nlohmann::ordered_json& unknownMembers() const { return unknownMembers_; }

  // The text the store writes as its record now.
  [[nodiscard]] std::string record() const;

 protected:
  PersistedStore(LocalStorage& storage, std::string key);

  // The usable `state` object of the stored record, or nothing when the defaults
  // must stay. Members not named in `fields` go to unknownMembers().
  std::optional<nlohmann::ordered_json> loadState(std::initializer_list<std::string_view> fields);

  // The persisted fields, in field order.
  [[nodiscard]] virtual nlohmann::ordered_json persistedState() const = 0;

  // Writes the record and notifies the listeners; every operation ends with it.
  void commit();

 private:
  LocalStorage& storage_;
  std::string key_;
  nlohmann::ordered_json unknownMembers_ = nlohmann::ordered_json::object();
  ChangeSignal changed_;
};

}  // namespace tallyden
