#include <gio/gio.h>
#include <libsecret/secret.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runtime/log.h"
#include "runtime/secret_store.h"
#include "runtime/shared_library.h"

namespace tallyden {
namespace {

// libsecret is opened on first use: most starts of a signed-in user need it
// once, and linking it would map it (and its crypto library) into every start.
struct SecretApi {
  decltype(&secret_service_get) service_get = nullptr;
  decltype(&secret_service_get_finish) service_get_finish = nullptr;
  decltype(&secret_service_search) search = nullptr;
  decltype(&secret_service_search_finish) search_finish = nullptr;
  decltype(&secret_service_store) store = nullptr;
  decltype(&secret_service_store_finish) store_finish = nullptr;
  decltype(&secret_service_clear) clear = nullptr;
  decltype(&secret_service_clear_finish) clear_finish = nullptr;
  decltype(&secret_item_get_locked) item_locked = nullptr;
  decltype(&secret_item_get_secret) item_secret = nullptr;
  decltype(&secret_value_new) value_new = nullptr;
  decltype(&secret_value_get_text) value_text = nullptr;
  decltype(&secret_value_unref) value_unref = nullptr;
  decltype(&secret_error_get_quark) error_quark = nullptr;
};

const LoadedLibrary<SecretApi>& secret_api() {
  static const auto library =
      load_shared_library<SecretApi>("libsecret-1.so.0", [](SymbolBinder& bind, SecretApi& f) {
        bind("secret_service_get", f.service_get);
        bind("secret_service_get_finish", f.service_get_finish);
        bind("secret_service_search", f.search);
        bind("secret_service_search_finish", f.search_finish);
        bind("secret_service_store", f.store);
        bind("secret_service_store_finish", f.store_finish);
        bind("secret_service_clear", f.clear);
        bind("secret_service_clear_finish", f.clear_finish);
        bind("secret_item_get_locked", f.item_locked);
        bind("secret_item_get_secret", f.item_secret);
        bind("secret_value_new", f.value_new);
        bind("secret_value_get_text", f.value_text);
        bind("secret_value_unref", f.value_unref);
        bind("secret_error_get_quark", f.error_quark);
      });
  return library;
}

// Items of this program: the attributes alone tell them apart, and the schema
// name keeps other programs' items with the same attribute names out.
const SecretSchema kSchema = {"com.tallyden.desktop.Secret",
                              SECRET_SCHEMA_NONE,
                              {{"project", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// How long the keyring may take to answer at all. Unlock prompts are not
// bounded: the user is answering them.
constexpr guint kConnectLimitSeconds = 5;

struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// Errors that mean nobody serves the keyring on this bus (any more). Others,
// such as an unlock prompt that could not be shown or a missing default
// keyring, are the keyring refusing: never a reason to fall back to a file.
bool means_no_service(const GError* error) {
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
        return true;
      default:
        return false;
    }
  }
  return error->domain == G_IO_ERROR &&
         (error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_TIMED_OUT);
}

SecretStatus status_of(const GError* error) {
  return means_no_service(error) ? SecretStatus::kUnavailable : SecretStatus::kDenied;
}

GHashTable* attribute_table(const SecretAttributes& attributes) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  for (const auto& [name, value] : attributes) {
    g_hash_table_insert(table, g_strdup(name.c_str()), g_strdup(value.c_str()));
  }
  return table;
}

// One asynchronous libsecret call awaited by a coroutine: `start` is given the
// callback and its data; the callback's GAsyncResult reaches `finish`, which
// makes the answer on the loop thread.
template <typename Answer>
struct AsyncCall {
  std::function<void(GAsyncReadyCallback, gpointer)> start;
  std::function<Answer(GObject*, GAsyncResult*)> finish;
  std::optional<Answer> answer;
  std::coroutine_handle<> waiting;

  static void done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<AsyncCall*>(data);
    self->answer.emplace(self->finish(source, result));
    self->waiting.resume();
  }
  [[nodiscard]] bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    waiting = handle;
    start(&AsyncCall::done, this);
  }
  Answer await_resume() { return std::move(*answer); }
};

class LibsecretStore final : public SecretStore {
 public:
  Task<SecretLookup> lookup(SecretAttributes attributes) override {
    const Connection connected = co_await connect();
    SecretService* service = connected.service;
    if (service == nullptr) co_return SecretLookup{SecretStatus::kUnavailable, {}, connected.why};
    const SecretApi& api = *secret_api().api;
    GHashTable* table = attribute_table(attributes);
    // Unlocking here may show the keyring's own prompt; the search answers
    // when the user has answered it.
    AsyncCall<SecretLookup> call{
        [&](GAsyncReadyCallback cb, gpointer data) {
          api.search(
              service, &kSchema, table,
              static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
              nullptr, cb, data);
        },
        [&](GObject* /*source*/, GAsyncResult* result) {
          GError* raw = nullptr;
          GList* items = api.search_finish(service, result, &raw);
          const ErrorPtr error(raw);
          if (error) return SecretLookup{status_of(error.get()), {}, error->message};
          SecretLookup found{SecretStatus::kAbsent, {}, {}};
          for (GList* at = items; at != nullptr; at = at->next) {
            auto* item = static_cast<SecretItem*>(at->data);
            if (api.item_locked(item)) {
              found = {SecretStatus::kDenied, {}, "the keyring is locked"};
              continue;
            }
            SecretValue* value = api.item_secret(item);
            const char* text = value != nullptr ? api.value_text(value) : nullptr;
            if (text != nullptr) found = {SecretStatus::kFound, text, {}};
            if (value != nullptr) api.value_unref(value);
            if (found.status == SecretStatus::kFound) break;
          }
          g_list_free_full(items, g_object_unref);
          return found;
        },
        std::nullopt,
        {}};
    SecretLookup found = co_await call;
    g_hash_table_unref(table);
    forget_if_gone(found.status);
    co_return found;
  }

  Task<SecretWrite> store(SecretAttributes attributes, std::string label,
                          std::string secret) override {
    const Connection connected = co_await connect();
    SecretService* service = connected.service;
    if (service == nullptr) co_return SecretWrite{SecretStatus::kUnavailable, connected.why};
    const SecretApi& api = *secret_api().api;
    GHashTable* table = attribute_table(attributes);
    SecretValue* value =
        api.value_new(secret.c_str(), static_cast<gssize>(secret.size()), "text/plain");
    AsyncCall<SecretWrite> call{[&](GAsyncReadyCallback cb, gpointer data) {
                                  api.store(service, &kSchema, table, SECRET_COLLECTION_DEFAULT,
                                            label.c_str(), value, nullptr, cb, data);
                                },
                                [&](GObject* /*source*/, GAsyncResult* result) {
                                  GError* raw = nullptr;
                                  (void)api.store_finish(service, result, &raw);
                                  const ErrorPtr error(raw);
                                  if (error)
                                    return SecretWrite{status_of(error.get()), error->message};
                                  return SecretWrite{SecretStatus::kDone, {}};
                                },
                                std::nullopt,
                                {}};
    SecretWrite written = co_await call;
    api.value_unref(value);
    g_hash_table_unref(table);
    forget_if_gone(written.status);
    co_return written;
  }

  Task<SecretWrite> clear(SecretAttributes attributes) override {
    const Connection connected = co_await connect();
    SecretService* service = connected.service;
    if (service == nullptr) co_return SecretWrite{SecretStatus::kUnavailable, connected.why};
    const SecretApi& api = *secret_api().api;
    GHashTable* table = attribute_table(attributes);
    AsyncCall<SecretWrite> call{[&](GAsyncReadyCallback cb, gpointer data) {
                                  api.clear(service, &kSchema, table, nullptr, cb, data);
                                },
                                [&](GObject* /*source*/, GAsyncResult* result) {
                                  GError* raw = nullptr;
                                  // False without an error: there was nothing to remove.
                                  (void)api.clear_finish(service, result, &raw);
                                  const ErrorPtr error(raw);
                                  if (error)
                                    return SecretWrite{status_of(error.get()), error->message};
                                  return SecretWrite{SecretStatus::kDone, {}};
                                },
                                std::nullopt,
                                {}};
    SecretWrite cleared = co_await call;
    g_hash_table_unref(table);
    forget_if_gone(cleared.status);
    co_return cleared;
  }

  ~LibsecretStore() override {
    if (service_ != nullptr) g_object_unref(service_);
  }

 private:
  struct Connection {
    SecretService* service = nullptr;
    std::string why;  // without a service
  };

  // The connected service, or why there is none. Answers without waiting
  // once connected.
  Task<Connection> connect() {
    if (service_ != nullptr) co_return Connection{service_, {}};
    const LoadedLibrary<SecretApi>& library = secret_api();
    if (!library.api) co_return Connection{nullptr, library.error};
    const SecretApi& api = *library.api;
    GCancellable* cancellable = g_cancellable_new();
    // A bus whose keyring is activatable but never starts would hold the
    // session (and the loading card) for the bus's 25 s; give up sooner.
    const guint limit = g_timeout_add_seconds(
        kConnectLimitSeconds,
        [](gpointer data) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(data));
          return G_SOURCE_REMOVE;
        },
        cancellable);
    std::string failure;
    AsyncCall<SecretService*> call{[&](GAsyncReadyCallback cb, gpointer data) {
                                     api.service_get(SECRET_SERVICE_OPEN_SESSION, cancellable, cb,
                                                     data);
                                   },
                                   [&](GObject* /*source*/, GAsyncResult* result) {
                                     GError* raw = nullptr;
                                     SecretService* service = api.service_get_finish(result, &raw);
                                     const ErrorPtr error(raw);
                                     if (error) failure = error->message;
                                     return service;
                                   },
                                   std::nullopt,
                                   {}};
    SecretService* service = co_await call;
    if (!g_cancellable_is_cancelled(cancellable)) g_source_remove(limit);
    g_object_unref(cancellable);
    if (service == nullptr) {
      co_return Connection{nullptr, failure.empty() ? "the keyring did not answer" : failure};
    }
    if (service_ == nullptr) {
      service_ = service;
    } else {
      g_object_unref(service);  // another call connected meanwhile
    }
    co_return Connection{service_, {}};
  }

  // A keyring that went away (its daemon restarted) is looked up afresh next
  // time rather than held as a dead proxy.
  void forget_if_gone(SecretStatus status) {
    if (status == SecretStatus::kUnavailable && service_ != nullptr) {
      g_object_unref(service_);
      service_ = nullptr;
    }
  }

  SecretService* service_ = nullptr;
};

}  // namespace

std::unique_ptr<SecretStore> system_secret_store() {
  return std::make_unique<LibsecretStore>();
}

}  // namespace tallyden
