#pragma once
// Where the update check and the speed test go: constants of the build (CMake cache variables
// VYK_UPDATE_ADDRESS, VYK_WEBSITE_ADDRESS, VYK_SPEEDTEST_ORIGIN). A build configured with
// VYK_SERVICE_OVERRIDES=ON also reads environment variables of the same names, and
// VYK_SERVICE_CA_FILE (a PEM file of the authorities to trust instead of the system's), so the
// real program can be pointed at loopback stand-ins; a release build ignores them all. Nothing
// else - in particular no setting a page can change - moves these addresses.

#include <optional>
#include <string>

namespace vyk::app {

struct ServiceEndpoints {
  std::string update_address;    // https, path "/update"
  std::string website_address;   // https, scheme and host only
  std::string speedtest_origin;  // scheme and host of the speed-test service
  std::optional<std::string> ca_file;
};

// Read once, on first use.
const ServiceEndpoints& service_endpoints();

// Whether this build reads the environment overrides.
bool service_overrides_enabled();

}  // namespace vyk::app
