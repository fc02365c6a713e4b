/*
 * Wires the client's one loop, transport and session together, and picks the bearer that each REST
 * request sends.
 */
#include "service/service_client.h"

namespace tallyden {

// auth_ is given config_, not the parameter, which has been moved from by then; this relies on
// config_ being declared before auth_.
ServiceClient::ServiceClient(ServiceConfig config, Loop& loop, HttpTransport& http,
                             LocalStorage& storage, const std::filesystem::path& lockFolder,
                             Options options)
    : config_(std::move(config)),
      loop_(loop),
      http_(http),
      auth_(config_, loop, http, storage, lockFolder, options.visible, options.keyring) {
}

ServiceClient::ServiceClient(ServiceConfig config, Loop& loop, HttpTransport& http,
                             LocalStorage& storage, const std::filesystem::path& lockFolder)
    : ServiceClient(std::move(config), loop, http, storage, lockFolder, Options{}) {
}

Task<std::string> ServiceClient::restBearer() {
  const SessionResult current = co_await auth_.getSession();
  co_return current.session ? current.session->accessToken() : config_.publishableKey;
}

}  // namespace tallyden
