/*
 * Turns a store's fields into a JSON record in LocalStorage and back. loadState() gives a derived
 * constructor the stored `state`, or nothing when the defaults must stay; after a change, commit()
 * builds the record through the virtual persistedState() and writes it.
 */
#include "tracker/persisted_store.h"

#include <algorithm>
#include <utility>

#include "runtime/log.h"

namespace tallyden {

PersistedStore::PersistedStore(LocalStorage& storage, std::string key)
    : storage_(storage), key_(std::move(key)) {
}

std::string PersistedStore::record() const {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["state"] = persistedState();
  record["version"] = 0;
  return record.dump();
}

std::optional<nlohmann::ordered_json> PersistedStore::loadState(
    std::initializer_list<std::string_view> fields) {
  const std::optional<std::string> text = storage_.getItem(key_);
  if (!text) return std::nullopt;

  // With exceptions off, broken text gives a discarded value, so a damaged record doesn't throw
  // out of a store's constructor.
  nlohmann::ordered_json record =
      nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (record.is_discarded()) {
    log::warn("Ignoring stored", key_, "record: not valid JSON");
    return std::nullopt;
  }
  if (!record.is_object()) return std::nullopt;

  if (const auto version = record.find("version");
      version != record.end() && version->is_number() && version->get<double>() != 0.0) {
    log::error(
        "State loaded from storage couldn't be migrated since no migrate function was provided");
    return std::nullopt;
  }

  const auto state = record.find("state");
  if (state == record.end() || !state->is_object()) return std::nullopt;
  for (const auto& [name, value] : state->items()) {
    const bool known = std::find(fields.begin(), fields.end(), name) != fields.end();
    if (!known) unknownMembers_[name] = value;
  }
  return std::move(*state);
}

void PersistedStore::commit() {
  // Written first, so a listener that reads the storage already finds the new record.
  storage_.setItem(key_, record());
  changed_.notify();
}

}  // namespace tallyden
