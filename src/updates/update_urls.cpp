/*
 * Builds the two addresses an update check requests: the upgrade API's on the service base, and
 * the manifest's in the directory which that API offered. The directory must be https and a fault
 * in it is a manifest error, while a service base that does not resolve is a retryable check
 * failure.
 */
#include "base/url.h"
#include "updates/updates.h"

namespace folivox::updates {
namespace {

NativeError directory_invalid() { return commands::native_error(kUpdateManifestInvalid, kManifestDirectoryInvalid); }
NativeError directory_not_https() {
  return commands::native_error(kUpdateManifestInvalid, kManifestDirectoryNotHttps);
}

}  // namespace

std::expected<std::string, NativeError> upgrade_check_url(std::string_view service_base) {
  // An absolute path replaces the base's path, query and fragment.
  auto url = base::resolve_url(service_base, "/api/configs/pc-upgrades?target=" + std::string(kUpdateTarget) +
                                                 "&arch=" + std::string(kUpdateArch) +
                                                 "&innerVersion=" + std::to_string(kBuildNumber));
  if (!url) return std::unexpected(commands::retryable_native_error(kUpdateCheckFailed, url.error()));
  return std::move(*url);
}

std::expected<std::string, NativeError> manifest_url(std::string_view directory_url) {
  auto url = base::parse_url(directory_url);
  // An absolute URL that names no host cannot be an https directory.
  if (!url) return std::unexpected(base::url_scheme(directory_url) ? directory_not_https() : directory_invalid());
  if (url->scheme != "https") return std::unexpected(directory_not_https());
  std::string path = url->path;
  // Dropping one slash makes "/releases/" and "/releases" both end up as
  // "/releases/update-linux-x86_64.json".
  if (path.ends_with('/')) path.pop_back();
  path += "/update-" + std::string(kPlatformKey) + ".json";
  // Resolving a new path would lose the directory's query, so it is carried over by hand.
  if (url->query) path += "?" + *url->query;
  auto manifest = base::resolve_url(directory_url, path);
  if (!manifest) return std::unexpected(directory_invalid());
  return std::move(*manifest);
}

}  // namespace folivox::updates
