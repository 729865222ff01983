// Guest access: keeps the anonymous profile's pair of guest tokens usable.
//
// Contract:
//  - ensure_guest_credentials answers the stored access token without a
//    lock while now + kReuseMarginMs < its known expiry. Renewals and logins
//    run under the service's renewal lock, held across the request, and read
//    the state again under it, so that concurrent callers renew once.
//  - A known expiry is a JSON integer that fits a signed 64-bit number;
//    anything else (1.5e12 included) is unknown and forces a renewal.
//  - A retryable renewal failure keeps a token that has not expired; a final
//    one deletes the profile's credentials and logs in within the same call.
//  - A credential file of the anonymous profile whose content is unreadable
//    is deleted under the lock and a new guest logs in; I/O, lock and key
//    failures come back unchanged and nothing is deleted.
//  - The login is signed with HMAC-SHA-256 keyed with the configured key's
//    text; a blank key is GUEST_AUTH_UNAVAILABLE before anything is sent.
//  - store_guest_tokens stores the refresh token first; nothing is stored
//    from a reply it refuses.
//  - No token, nonce or signature reaches a log line.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_api.h"
#include "commands/records.h"

namespace folivox::auth {

struct AuthService;
using commands::NativeError;

// A token is reused only while it has more than this left.
inline constexpr std::int64_t kReuseMarginMs = 180'000;

inline constexpr std::string_view kGuestAuthUnavailable = "GUEST_AUTH_UNAVAILABLE";
inline constexpr std::string_view kGuestNotConfiguredMessage = "Desktop guest authentication is not configured.";
inline constexpr std::string_view kGuestAuthRejected = "GUEST_AUTH_REJECTED";
inline constexpr std::string_view kGuestReplyInvalidMessage = "The desktop guest response was invalid.";
inline constexpr std::string_view kRenewalUnavailableMessage = "Token refresh state is unavailable.";

// What renew_guest_session starts from, read under the renewal lock.
struct GuestTokenState {
  std::string profile_id;
  std::optional<std::string> access_token;
  std::optional<std::int64_t> access_expires_at;
  std::optional<std::string> rejected_token;
};

// The body of ensure_desktop_guest: the restored view once the guest has a
// usable token (an account profile or a pending logout sends nothing).
std::expected<commands::SessionView, NativeError> ensure_guest_session(AuthService& service);

// The check without the lock: the expiry, then the token. A renewal writes
// the expiry after the tokens, so the token read second is at least as new.
struct StoredToken {
  std::optional<std::int64_t> expiry;
  std::optional<std::string> token;
};

// A usable guest access token of `session` (the current, anonymous profile).
// With `rejected_token`, a token other than it is answered as it is, and the
// same token is renewed whatever its expiry. `stored`: the caller's own read
// of the token, as obtain_token takes it.
std::expected<std::string, NativeError> ensure_guest_credentials(AuthService& service,
                                                                 const commands::Profile& session,
                                                                 std::optional<std::string_view> rejected_token,
                                                                 const StoredToken* stored = nullptr);

// Call with the renewal lock held.
std::expected<std::string, NativeError> renew_guest_session(AuthService& service, const GuestTokenState& state);

std::expected<std::string, NativeError> store_guest_tokens(AuthService& service, std::string_view profile_id,
                                                           const GuestTokenData& data);

// "auth.guestAccessExpiresAt" when it is known.
std::expected<std::optional<std::int64_t>, NativeError> read_guest_expiry(AuthService& service);

// The signed login form for `now`; GUEST_AUTH_UNAVAILABLE for a blank key.
std::expected<GuestLoginForm, NativeError> sign_guest_login(std::string_view key,
                                                            const network::ClientHeaders& headers, std::int64_t now);
// Lower-case hex HMAC-SHA-256 of `message` keyed with the bytes of `key`.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// ---- Shared with the request context ----

// What load_token does with a file whose content is unreadable.
enum class UnreadableFile {
  kFail,     // the store's error (account profiles)
  kAsEmpty,  // no token, the file left alone (a guest's check without the lock)
  kDiscard,  // deleted, then no token (a guest under the renewal lock)
};

// Blank values count as none.
std::expected<std::optional<std::string>, NativeError> load_token(AuthService& service, std::string_view profile_id,
                                                                  commands::CredentialKind kind,
                                                                  UnreadableFile unreadable);

// The renewal lock, or AUTH_UNAVAILABLE with `message` when it is unusable.
std::expected<std::unique_lock<std::mutex>, NativeError> lock_renewal(AuthService& service,
                                                                      std::string_view message);

// The pending-logout refusal: AUTH_REAUTH_REQUIRED while a record is held.
std::expected<void, NativeError> require_no_pending_logout(AuthService& service);
NativeError reauth_required();

// Where obtain_token finds a profile's access token and how it renews it.
struct TokenSource {
  commands::CredentialKind kind;
  UnreadableFile unlocked;  // the check without the lock
  UnreadableFile locked;
  std::function<std::expected<std::optional<std::int64_t>, NativeError>()> read_expiry;
  // Under the lock, with the token and expiry read there.
  std::function<std::expected<std::string, NativeError>(std::optional<std::string> token,
                                                         std::optional<std::int64_t> expiry)>
      renew;
};

// The stored token while it may be reused (checked without a lock, on
// `stored` when the caller read it already), else, under the renewal lock:
// with a rejected token, a token other than it as it is (none:
// AUTH_REAUTH_REQUIRED); otherwise the reuse check again, then the source's
// renewal. A pending logout refuses at every step.
std::expected<std::string, NativeError> obtain_token(AuthService& service, const commands::Profile& profile,
                                                     const TokenSource& source,
                                                     std::optional<std::string_view> rejected_token,
                                                     const StoredToken* stored = nullptr);

// The client headers of a request from here: the device id and the market.
std::expected<network::ClientHeaders, NativeError> client_headers(AuthService& service);

}  // namespace folivox::auth
