/*
 * Downloads a release's package into memory and reports progress for each accepted chunk. The sink
 * passed to send shares the byte buffer, the running count and the refused status with the code
 * around it, and stops the transfer when the status is not 2xx. After send returns, the outcomes
 * are sorted into errors in a fixed order: status, transport, size. The bytes are returned without
 * any signature check.
 */
#include <charconv>
#include <limits>

#include "base/text.h"
#include "updates/updates.h"

namespace folivox::updates {
namespace {

NativeError failed(std::string text) { return commands::retryable_native_error(kUpdateDownloadFailed, text); }

// The first Content-Length header decides, and its whole value must be a number: "1024" gives
// 1024, while "1024 " or an empty value gives none, and progress is then reported without a total.
std::optional<std::uint64_t> declared_length(const network::Headers& headers) {
  for (const network::Header& header : headers) {
    if (!base::ascii_iequal(header.name, "Content-Length")) continue;
    const std::string& text = header.value;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::expected<std::vector<std::uint8_t>, NativeError> download_package(const ReleaseHandle& release,
                                                                      const ChunkProgress& progress,
                                                                      bool ignore_system_proxy,
                                                                      const network::ClientProfile& profile) {
  auto client = network::HttpClient::build(profile, ignore_system_proxy);
  if (!client) return std::unexpected(failed(client.error().text));
  network::HttpRequest request;
  request.url = release.package_url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", "folivox-updater/" + release.current_version}};

  std::vector<std::uint8_t> bytes;
  std::uint64_t downloaded = 0;
  long refused_status = 0;
  const network::BodySink sink = [&](const network::HttpResponse& head, std::string_view chunk) {
    if (!is_success(head.status)) {
      refused_status = head.status;
      return false;
    }
    const auto length = static_cast<std::uint64_t>(chunk.size());
    // Stops at the largest value instead of wrapping: with 5 left before the maximum, a chunk of
    // 10 yields the maximum.
    downloaded = length > std::numeric_limits<std::uint64_t>::max() - downloaded
                     ? std::numeric_limits<std::uint64_t>::max()
                     : downloaded + length;
    if (progress) progress(downloaded, declared_length(head.headers));
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return true;
  };
  auto response = client->send(request, sink);
  // A transfer stopped by the sink may come back as an error, so the status it saved goes first. A
  // 404 without a body never reaches the sink and is caught through the response. Zero means that
  // no status is known, which leaves the transport error to be reported below.
  const long status = refused_status != 0 ? refused_status : response ? response->status : 0;
  if (status != 0 && !is_success(status)) {
    return std::unexpected(failed("Download request failed with status: " + std::to_string(status)));
  }
  if (!response) return std::unexpected(failed(response.error().text));
  if (response->body_too_large()) {
    return std::unexpected(failed("The update package is larger than " + std::to_string(profile.body_cap) + " bytes."));
  }
  return bytes;
}

}  // namespace folivox::updates
