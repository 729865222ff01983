/*
 * Hands out a usable access token for a profile and renews a guest's tokens when the stored one
 * can't be reused. ensure_guest_session runs before a session is restored and calls
 * ensure_guest_credentials, which describes the guest's reads and renewal as a TokenSource for
 * obtain_token. That function checks without a lock, then repeats its reads under the renewal lock
 * before renewing. renew_guest_session tries the refresh token first and may fall back to a signed
 * login; both routes end in store_guest_tokens, which checks and saves the reply. The credential
 * store, the expiry settings and the pending-logout record are shared between callers.
 */
#include "auth/guest_access.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include "auth/auth.h"
#include "base/encoding.h"
#include "base/random.h"
#include "storage/storage.h"

namespace folivox::auth {
namespace {

using commands::CredentialKind;
using nlohmann::json;

// A present token whose known expiry is more than the margin away.
bool token_reusable(const std::optional<std::string>& token, std::optional<std::int64_t> expiry, std::int64_t now) {
  // now + margin < expiry, written so that it cannot overflow.
  return token && expiry && *expiry > std::numeric_limits<std::int64_t>::min() + kReuseMarginMs &&
         now < *expiry - kReuseMarginMs;
}

NativeError reply_invalid() { return commands::native_error(kGuestAuthRejected, kGuestReplyInvalidMessage); }

NativeError guest_not_configured(AuthService& service) {
  // exchange sets the flag and returns its old value in one step, so of several callers arriving
  // together only the one that saw false writes the warning.
  if (!service.guest_unconfigured_logged.exchange(true)) {
    log_auth("auth.guest.not_configured", {{"errorCode", std::string(kGuestAuthUnavailable)}},
             diagnostics::LogLevel::warn);
  }
  return commands::native_error(kGuestAuthUnavailable, kGuestNotConfiguredMessage);
}

// An unknown expiry is an empty result, not an error, so token_reusable turns it down and a
// renewal follows.
std::optional<std::int64_t> known_expiry(const std::optional<json>& value) {
  if (!value) return std::nullopt;
  // nlohmann reports unsigned numbers as integers too, hence the second test. Parsed negative
  // values such as -5 take this branch, while a parsed 1700000000000 is held as unsigned and goes
  // to the next one.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  // The bound keeps the cast from wrapping: 9223372036854775807 is accepted, 9223372036854775808
  // is unknown.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  }
  return std::nullopt;
}

std::expected<std::string, NativeError> login(AuthService& service, std::string_view profile_id) {
  return run_stage("login_guest", std::nullopt, [&]() -> std::expected<std::string, NativeError> {
    auto headers = client_headers(service);
    if (!headers) return std::unexpected(std::move(headers.error()));
    auto now = service.clock();
    if (!now) return std::unexpected(std::move(now.error()));
    // The same headers object is signed and then sent, so the user agent and device id under the
    // signature match those of the request.
    auto form = sign_guest_login(service.config.guest_signing_key, *headers, *now);
    if (!form) return std::unexpected(std::move(form.error()));
    auto reply = service.api->login_guest(service.config, *headers, *form);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return store_guest_tokens(service, profile_id, *reply);
  });
}

}  // namespace

NativeError reauth_required() { return commands::native_error(kAuthReauthRequired, kReauthRequiredMessage); }

std::expected<network::ClientHeaders, NativeError> client_headers(AuthService& service) {
  auto device_id = storage::read_device_id(*service.storage);
  if (!device_id) return std::unexpected(std::move(device_id.error()));
  return network::build_client_headers(*device_id, service.config.market);
}

std::expected<void, NativeError> require_no_pending_logout(AuthService& service) {
  auto pending = storage::get_app_setting(*service.storage, storage::kPendingLogoutKey);
  if (!pending) return std::unexpected(std::move(pending.error()));
  // A setting that exists but holds JSON null counts as no pending logout; any other value
  // refuses.
  if (*pending && !(*pending)->is_null()) return std::unexpected(reauth_required());
  return {};
}

std::expected<std::unique_lock<std::mutex>, NativeError> lock_renewal(AuthService& service,
                                                                      std::string_view message) {
  // Built outside the try block so that the lock outlives it. The return moves ownership to the
  // caller, and the mutex stays held until the caller's object is destroyed; a thread that already
  // holds it must not call this again.
  std::unique_lock lock(service.renewal_lock, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {
    return std::unexpected(commands::native_error(kAuthUnavailable, message));
  }
  return lock;
}

std::expected<std::optional<std::string>, NativeError> load_token(AuthService& service, std::string_view profile_id,
                                                                  CredentialKind kind, UnreadableFile unreadable) {
  if (!service.credentials) return std::unexpected(credential_unavailable());
  auto token = service.credentials->load(profile_id, kind);
  if (!token) {
    // Errors with any other code go back as they are, so a file is inspected, and perhaps deleted,
    // only after kCredentialUnavailable.
    if (unreadable == UnreadableFile::kFail || token.error().code != kCredentialUnavailable) return token;
    auto condition = service.credentials->inspect(profile_id);
    // If the inspection itself fails, the caller gets the original load error and the file stays.
    if (!condition || *condition != CredentialFileCondition::kContentUnreadable) return token;
    if (unreadable == UnreadableFile::kDiscard) {
      // The removal names the profile, not the kind: discarding while loading one token drops the
      // profile's other one as well.
      if (auto removed = service.credentials->remove(profile_id); !removed) return std::unexpected(removed.error());
      log_auth("auth.credentials.discarded", {{"reason", "unreadable"}}, diagnostics::LogLevel::warn);
    }
    return std::nullopt;
  }
  // Trimming serves only this test. A value of spaces is none, but " abc " is returned with its
  // spaces.
  if (*token && storage::trim_white_space(**token).empty()) return std::nullopt;
  return token;
}

std::expected<std::optional<std::int64_t>, NativeError> read_guest_expiry(AuthService& service) {
  auto value = storage::get_app_setting(*service.storage, storage::kGuestAccessExpiresAtKey);
  if (!value) return std::unexpected(std::move(value.error()));
  return known_expiry(*value);
}

std::expected<commands::SessionView, NativeError> ensure_guest_session(AuthService& service) {
  auto pending = storage::get_app_setting(*service.storage, storage::kPendingLogoutKey);
  if (!pending) return std::unexpected(std::move(pending.error()));
  // Decided before any token work: obtain_token would answer a pending logout with an error,
  // whereas here restore_session still gets to build the view.
  if (*pending && !(*pending)->is_null()) return restore_session(service);
  auto profile = storage::storage_snapshot(*service.storage);
  if (!profile) return std::unexpected(std::move(profile.error()));
  if (profile->kind == commands::ProfileKind::kAccount) return restore_session(service);
  // The token's value isn't used here; the call matters for its success and for leaving stored
  // credentials behind for restore_session.
  auto token = ensure_guest_credentials(service, *profile, std::nullopt);
  if (!token) return std::unexpected(std::move(token.error()));
  return restore_session(service);
}

std::expected<std::string, NativeError> obtain_token(AuthService& service, const commands::Profile& profile,
                                                     const TokenSource& source,
                                                     std::optional<std::string_view> rejected_token,
                                                     const StoredToken* stored) {
  if (auto allowed = require_no_pending_logout(service); !allowed) return std::unexpected(allowed.error());
  if (!rejected_token) {
    StoredToken read;
    if (stored) {
      read = *stored;
    } else {
      // Keep the expiry first. Read the other way round, a renewal landing between the two reads
      // could pair the old token with the new expiry and make it look reusable.
      auto expiry = source.read_expiry();
      if (!expiry) return std::unexpected(std::move(expiry.error()));
      auto token = load_token(service, profile.id, source.kind, source.unlocked);
      if (!token) return std::unexpected(std::move(token.error()));
      read = StoredToken{*expiry, std::move(*token)};
    }
    auto now = service.clock();
    if (!now) return std::unexpected(std::move(now.error()));
    // With an expiry of 1,000,000 and the 180,000 margin, the token is reused at 819,999 but not
    // at 820,000.
    if (token_reusable(read.token, read.expiry, *now)) return std::move(*read.token);
  }

  // Held until this function returns, so through source.renew too. The renew callback must
  // therefore not take the renewal lock itself.
  auto lock = lock_renewal(service, kRenewalUnavailableMessage);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // Waiting for the lock can last as long as another caller's request, and a logout may have been
  // recorded in that time.
  if (auto allowed = require_no_pending_logout(service); !allowed) return std::unexpected(allowed.error());
  auto token = load_token(service, profile.id, source.kind, source.locked);
  if (!token) return std::unexpected(std::move(token.error()));
  if (rejected_token) {
    // With nothing stored to compare against the rejected token, the caller is told to sign in
    // again and no renewal starts.
    if (!*token) return std::unexpected(reauth_required());
    // Another caller renewed it meanwhile.
    if (**token != *rejected_token) return std::move(**token);
  }
  auto expiry = source.read_expiry();
  if (!expiry) return std::unexpected(std::move(expiry.error()));
  auto now = service.clock();
  if (!now) return std::unexpected(std::move(now.error()));
  // Serves callers that waited while another one renewed: they find the fresh token and send
  // nothing. A rejected token skips this, since its expiry may still look good.
  if (!rejected_token && token_reusable(*token, *expiry, *now)) return std::move(**token);
  // Last look before the renewal may send a request; renew_guest_session doesn't check for a
  // pending logout itself.
  if (auto allowed = require_no_pending_logout(service); !allowed) return std::unexpected(allowed.error());
  return source.renew(std::move(*token), *expiry);
}

std::expected<std::string, NativeError> ensure_guest_credentials(AuthService& service,
                                                                 const commands::Profile& session,
                                                                 std::optional<std::string_view> rejected_token,
                                                                 const StoredToken* stored) {
  // The callbacks capture this function's arguments by reference. That holds because obtain_token
  // calls them before it returns; the source must not be kept longer.
  const TokenSource source{
      .kind = CredentialKind::kGuestAccessToken,
      .unlocked = UnreadableFile::kAsEmpty,
      .locked = UnreadableFile::kDiscard,
      .read_expiry = [&] { return read_guest_expiry(service); },
      .renew = [&](std::optional<std::string> token, std::optional<std::int64_t> expiry) {
        GuestTokenState state{session.id, std::move(token), expiry, std::nullopt};
        if (rejected_token) state.rejected_token = std::string(*rejected_token);
        return renew_guest_session(service, state);
      },
  };
  return obtain_token(service, session, source, rejected_token, stored);
}

std::expected<std::string, NativeError> renew_guest_session(AuthService& service, const GuestTokenState& state) {
  // Without a signing key only a stored refresh token can renew; with none the
  // guest cannot sign in at all, which stays so until the next start.
  if (storage::trim_white_space(service.config.guest_signing_key).empty()) {
    // Only looks: kAsEmpty leaves an unreadable file in place, so a guest that can't log in anyway
    // loses nothing here.
    auto refresh_token =
        load_token(service, state.profile_id, CredentialKind::kGuestRefreshToken, UnreadableFile::kAsEmpty);
    // Only a successful load without a token ends here. A load error falls through, and the load
    // inside the stage below meets it again and reports it.
    if (refresh_token && !*refresh_token) return std::unexpected(guest_not_configured(service));
  }
  return run_stage("guest_renewal", std::nullopt, [&]() -> std::expected<std::string, NativeError> {
    auto refresh_token =
        load_token(service, state.profile_id, CredentialKind::kGuestRefreshToken, UnreadableFile::kDiscard);
    if (!refresh_token) return std::unexpected(std::move(refresh_token.error()));
    // Without a refresh token the whole block is skipped and the guest logs in directly.
    if (*refresh_token) {
      auto refreshed = run_stage("refresh_guest", std::nullopt, [&]() -> std::expected<std::string, NativeError> {
        auto headers = client_headers(service);
        if (!headers) return std::unexpected(std::move(headers.error()));
        auto reply = service.api->refresh_guest(service.config, *headers, **refresh_token);
        if (!reply) return std::unexpected(std::move(reply.error()));
        return store_guest_tokens(service, state.profile_id, *reply);
      });
      if (refreshed) return refreshed;
      // A retryable failure never reaches the removal or the login below, so the refresh token
      // stays for the next attempt.
      if (refreshed.error().retryable) {
        // The old token still works until it expires; the margin does not apply.
        auto now = service.clock();
        // A token with 60,000 ms left fails the reuse check but is still returned here. A rejected
        // token is not handed back, and an unknown expiry or a failed clock read leads to the
        // refresh error instead.
        if (!state.rejected_token && state.access_token && state.access_expires_at && now &&
            *now < *state.access_expires_at) {
          return *state.access_token;
        }
        return refreshed;
      }
      // Done before the login, so that a failed login doesn't leave the refused refresh token to
      // be tried again. If the removal fails, no login is sent. The credentials pointer is set
      // here, because load_token succeeded above.
      if (auto removed = service.credentials->remove(state.profile_id); !removed) {
        return std::unexpected(removed.error());
      }
    }
    return login(service, state.profile_id);
  });
}

std::expected<std::string, NativeError> store_guest_tokens(AuthService& service, std::string_view profile_id,
                                                           const GuestTokenData& data) {
  auto now = service.clock();
  if (!now) return std::unexpected(std::move(now.error()));
  // An expiry equal to now is already too late, while a missing refresh expiry is accepted. The
  // reuse margin isn't applied: a token with 100,000 ms left is stored and returned, and the next
  // unlocked check renews it.
  if (storage::trim_white_space(data.guest_token).empty() ||
      storage::trim_white_space(data.guest_refresh_token).empty() || *now >= data.guest_token_expire ||
      (data.guest_refresh_token_expire && *now >= *data.guest_refresh_token_expire)) {
    return std::unexpected(reply_invalid());
  }
  if (!service.credentials) return std::unexpected(credential_unavailable());
  // If this write fails, neither the access token nor the expiry has been touched.
  if (auto stored = service.credentials->store(profile_id, CredentialKind::kGuestRefreshToken,
                                               data.guest_refresh_token);
      !stored) {
    return std::unexpected(stored.error());
  }
  if (auto stored = service.credentials->store(profile_id, CredentialKind::kGuestAccessToken, data.guest_token);
      !stored) {
    // A refresh token without its access token would pass for a usable pair.
    (void)service.credentials->remove(profile_id);
    // Reports the failed store, whatever the removal gave.
    return std::unexpected(stored.error());
  }
  // Written after both tokens, which the unlocked read in obtain_token relies on. A failure here
  // returns an error but doesn't take back the tokens already stored.
  if (auto written = storage::set_app_setting(*service.storage, storage::kGuestAccessExpiresAtKey,
                                              json(data.guest_token_expire));
      !written) {
    return std::unexpected(written.error());
  }
  // When the reply has no refresh expiry, the setting keeps what it held before.
  if (data.guest_refresh_token_expire) {
    if (auto written = storage::set_app_setting(*service.storage, storage::kGuestRefreshExpiresAtKey,
                                                json(*data.guest_refresh_token_expire));
        !written) {
      return std::unexpected(written.error());
    }
  }
  return data.guest_token;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // HMAC takes the key length as an int, so the key must be no longer than that type can count. On
  // success size is 32, which gives 64 hex characters; an empty result therefore means failure,
  // and sign_guest_login tests for it.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), &size) == nullptr) {
    return {};
  }
  return base::hex_lower(std::span<const std::uint8_t>(digest.data(), size));
}

std::expected<GuestLoginForm, NativeError> sign_guest_login(std::string_view key,
                                                            const network::ClientHeaders& headers, std::int64_t now) {
  // The trimmed text serves only the blank test; the key signs with its surrounding spaces, if it
  // has them.
  if (storage::trim_white_space(key).empty()) {
    return std::unexpected(commands::native_error(kGuestAuthUnavailable, kGuestNotConfiguredMessage));
  }
  GuestLoginForm form;
  form.timestamp = std::to_string(now);
  // Each UUID loses its four dashes and leaves 32 characters, so the nonce has 64.
  for (int i = 0; i < 2; ++i) {
    auto uuid = base::new_uuid_v4();
    if (!uuid) {
      return std::unexpected(
          commands::retryable_native_error(kGuestAuthUnavailable, "The desktop guest login could not be signed."));
    }
    std::erase(*uuid, '-');
    form.nonce_str += *uuid;
  }
  // The parts are joined without separators, in this order, and the timestamp and nonce are the
  // very strings placed in the form. Changing the order or the format of one gives a different
  // signature.
  form.sign = hmac_sha256_hex(key, headers.user_agent + headers.device_id + form.timestamp + form.nonce_str);
  if (form.sign.empty()) {
    return std::unexpected(
        commands::retryable_native_error(kGuestAuthUnavailable, "The desktop guest login could not be signed."));
  }
  return form;
}

}  // namespace folivox::auth
