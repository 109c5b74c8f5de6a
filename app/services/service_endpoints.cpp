/*
 * Starts from the addresses compiled into the build, lets the environment replace them where the
 * build allows it, and keeps that one result for the rest of the process.
 */
#include "app/services/service_endpoints.h"

#include <cstdlib>

namespace vyk::app {
namespace {

[[maybe_unused]] void override_from_env(std::string& value, const char* name) {
  // A variable set to an empty text counts as unset, so the built-in address stays.
  if (const char* v = std::getenv(name); v && *v) value = v;
}

ServiceEndpoints load() {
  ServiceEndpoints e{VYK_UPDATE_ADDRESS, VYK_WEBSITE_ADDRESS, VYK_SPEEDTEST_ORIGIN, std::nullopt};
#if VYK_SERVICE_OVERRIDES
  override_from_env(e.update_address, "VYK_UPDATE_ADDRESS");
  override_from_env(e.website_address, "VYK_WEBSITE_ADDRESS");
  override_from_env(e.speedtest_origin, "VYK_SPEEDTEST_ORIGIN");
  if (const char* ca = std::getenv("VYK_SERVICE_CA_FILE"); ca && *ca) e.ca_file = ca;
#endif
  return e;
}

}  // namespace

const ServiceEndpoints& service_endpoints() {
  static const ServiceEndpoints endpoints = load();
  return endpoints;
}

bool service_overrides_enabled() {
  return VYK_SERVICE_OVERRIDES != 0;
}

}  // namespace vyk::app
