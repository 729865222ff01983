#include <curl/curl.h>

#include <memory>

#include "updates/updates.h"

namespace folivox::updates {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct PartDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};

std::expected<std::string, CURLUcode> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  const CURLUcode rc = curl_url_get(url, which, &raw, 0);
  std::unique_ptr<char, PartDeleter> owned(raw);
  if (rc != CURLUE_OK) return std::unexpected(rc);
  return std::string(raw);
}

NativeError directory_invalid() { return commands::native_error(kUpdateManifestInvalid, kManifestDirectoryInvalid); }
NativeError directory_not_https() {
  return commands::native_error(kUpdateManifestInvalid, kManifestDirectoryNotHttps);
}

}  // namespace

std::expected<std::string, NativeError> upgrade_check_url(std::string_view service_base) {
  auto failed = [](CURLUcode rc) {
    return std::unexpected(commands::retryable_native_error(kUpdateCheckFailed, curl_url_strerror(rc)));
  };
  UrlHandle url(curl_url());
  if (!url) return failed(CURLUE_OUT_OF_MEMORY);
  const std::string base(service_base);
  if (auto rc = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0); rc != CURLUE_OK) return failed(rc);
  const std::string query = "target=" + std::string(kUpdateTarget) + "&arch=" + std::string(kUpdateArch) +
                            "&innerVersion=" + std::to_string(kBuildNumber);
  for (auto [which, value] : {std::pair{CURLUPART_PATH, "/api/configs/pc-upgrades"},
                              std::pair{CURLUPART_QUERY, query.c_str()}, std::pair<CURLUPart, const char*>{CURLUPART_FRAGMENT, nullptr}}) {
    if (auto rc = curl_url_set(url.get(), which, value, 0); rc != CURLUE_OK) return failed(rc);
  }
  auto text = part(url.get(), CURLUPART_URL);
  if (!text) return failed(text.error());
  return std::move(*text);
}

std::expected<std::string, NativeError> manifest_url(std::string_view directory_url) {
  UrlHandle url(curl_url());
  if (!url) return std::unexpected(directory_invalid());
  const std::string text(directory_url);
  const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  // An absolute URL that names no host cannot be an https directory.
  if (parsed == CURLUE_NO_HOST) return std::unexpected(directory_not_https());
  if (parsed != CURLUE_OK) return std::unexpected(directory_invalid());
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme || *scheme != "https" || !host || host->empty()) return std::unexpected(directory_not_https());
  auto path = part(url.get(), CURLUPART_PATH);
  if (!path || !path->starts_with('/')) return std::unexpected(directory_invalid());
  if (path->ends_with('/')) path->pop_back();
  *path += "/update-" + std::string(kPlatformKey) + ".json";
  if (curl_url_set(url.get(), CURLUPART_PATH, path->c_str(), 0) != CURLUE_OK) return std::unexpected(directory_invalid());
  auto out = part(url.get(), CURLUPART_URL);
  if (!out) return std::unexpected(directory_invalid());
  return std::move(*out);
}

}  // namespace folivox::updates
