// This platform's update configuration, apart from the installer's own file,
// which the other platform's tests also build.
#include "build_config.h"
#include "config/updater.h"

namespace tallyden {

UpdaterConfig default_updater_config() {
  return default_updater_config(build::kServiceUrl);
}

UpdaterConfig default_updater_config(std::string_view service_url) {
  return linux_updater_config(service_url);
}

}  // namespace tallyden
