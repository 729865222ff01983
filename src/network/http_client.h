// The shell's HTTP client for the maker's service, over libcurl.
//
// Contract:
//  - An HttpClient is a profile (time-outs, redirects, body cap) plus the
//    process's proxy policy and trust set as they stood when it was built.
//    send() blocks: call it on the blocking pool. Every send makes its own
//    easy handle; one client may be used from several threads at once.
//  - Headers go out in the order given; of its own libcurl adds only Host
//    and Content-Length (its Accept and Expect headers are suppressed).
//  - Every HTTP status is a response, 3xx included: redirects are never
//    followed unless the profile allows them (then https only).
//  - A body longer than the profile's cap is not read further: the response
//    keeps its status and headers and has no body (body_too_large). A
//    declared Content-Length above the profile's max_content_length fails
//    before the body is read, with libcurl's text.
//  - With a BodySink the body is handed over chunk by chunk as it arrives
//    and the response's body stays empty; a sink that answers false stops
//    the transfer (kCancelled).
//  - Failures keep libcurl's own error text. A time-out (connect or whole
//    request) is told apart from other transport failures and from a
//    cancellation through the flag passed to send().
//  - Proxy: when is_system_proxy_ignored() no proxy is used at all, the
//    proxy environment variables included; otherwise libcurl's environment
//    proxies apply.
//  - Trust: the system CA bundle, plus the certificates of the extra CA file
//    set once at start (set_extra_trust); the extra set never replaces the
//    bundle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/native_error.h"

namespace folivox::network {

using commands::NativeError;

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;           // sent in this order
  std::string body;          // sent when non-empty or when method is POST/PUT
  std::string content_type;  // empty: no Content-Type header
};

// Sets a JSON body (compact text as the writer gives it) and its type.
void set_json_body(HttpRequest& request, const nlohmann::ordered_json& body);
// Sets an application/x-www-form-urlencoded body, fields in the given order.
void set_form_body(HttpRequest& request, const std::vector<std::pair<std::string, std::string>>& fields);

struct HttpResponse {
  long status = 0;
  Headers headers;                  // as received, in order
  std::optional<std::string> body;  // none: longer than the profile's cap
  bool body_too_large() const { return !body.has_value(); }
};

enum class HttpErrorKind { kTimeout, kTransport, kCancelled, kInvalidRequest };

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::kTransport;
  std::string text;  // libcurl's description, or what was wrong with the request
  bool timed_out() const { return kind == HttpErrorKind::kTimeout; }
};

// Set from any thread to stop a send at its next progress callback.
class CancelFlag {
 public:
  void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> cancelled_{false};
};

inline constexpr std::size_t kDefaultBodyCap = 1024 * 1024;

struct ClientProfile {
  std::optional<std::chrono::milliseconds> connect_timeout;  // none: libcurl's default
  std::chrono::milliseconds total_timeout{0};                // 0: no whole-request limit
  int max_redirects = 0;                                     // followed to https only
  std::size_t body_cap = kDefaultBodyCap;
  // A time-out when fewer than low_speed_bytes arrive per second over
  // low_speed_time (0: no such limit).
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  std::uint64_t max_content_length = 0;  // 0: any
};

inline constexpr ClientProfile kSignInProfile{std::chrono::seconds(10), std::chrono::seconds(30)};
inline constexpr ClientProfile kLogoutProfile{std::chrono::seconds(3), std::chrono::seconds(5)};
inline constexpr ClientProfile kRegionProfile{std::nullopt, std::chrono::seconds(3)};
// The update check and the release manifest.
inline constexpr ClientProfile kUpdateCheckProfile{std::nullopt, std::chrono::seconds(15), 10};
// The update package: no whole-transfer limit, a stall fails it instead.
inline constexpr std::size_t kUpdatePackageCap = 512 * 1024 * 1024;
inline constexpr ClientProfile kUpdatePackageProfile{
    std::chrono::seconds(15), std::chrono::milliseconds(0), 10, kUpdatePackageCap, 1, std::chrono::seconds(30),
    kUpdatePackageCap};

// Takes each chunk of a response body with the status and headers of the
// response it belongs to; false stops the transfer.
using BodySink = std::function<bool(const HttpResponse& head, std::string_view chunk)>;

class HttpClient {
 public:
  // Fails only when libcurl cannot make a handle with these options.
  static std::expected<HttpClient, HttpError> build(const ClientProfile& profile);
  // The same with the proxy choice given instead of read from the policy.
  static std::expected<HttpClient, HttpError> build(const ClientProfile& profile, bool ignore_system_proxy);

  std::expected<HttpResponse, HttpError> send(const HttpRequest& request, const CancelFlag* cancel = nullptr) const;
  std::expected<HttpResponse, HttpError> send(const HttpRequest& request, const BodySink& sink,
                                              const CancelFlag* cancel = nullptr) const;

  const ClientProfile& profile() const { return profile_; }
  bool ignores_system_proxy() const { return ignore_proxy_; }

  // The extra certificates in force when the client was built (opaque).
  struct Trust;

 private:
  HttpClient(ClientProfile profile, bool ignore_proxy, std::shared_ptr<const Trust> trust)
      : profile_(profile), ignore_proxy_(ignore_proxy), trust_(std::move(trust)) {}
  ClientProfile profile_;
  bool ignore_proxy_ = false;
  std::shared_ptr<const Trust> trust_;
};

// The clients of the sign-in service. A client that cannot be built is
// AUTH_NETWORK_FAILED "The authorization service could not be reached."
// (retryable).
inline constexpr std::string_view kAuthNetworkFailed = "AUTH_NETWORK_FAILED";
inline constexpr std::string_view kAuthNetworkFailedMessage = "The authorization service could not be reached.";
std::expected<HttpClient, NativeError> auth_http_client();
std::expected<HttpClient, NativeError> logout_http_client();
// The region probe's client.
std::expected<HttpClient, HttpError> build_http_client();

// Reads and checks a PEM file of CA certificates for the shell's clients.
// The error says what is wrong (missing, unreadable, no certificate).
std::expected<void, std::string> check_extra_ca_file(const std::filesystem::path& path);
// Adds the file's certificates to every client built from now on. Called
// once at start, before any client exists; an empty path clears it.
std::expected<void, std::string> set_extra_trust(const std::filesystem::path& path);

}  // namespace folivox::network
