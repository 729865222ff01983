/*
 * Assembles what a page needs to call the service with the current token, and renews an account's
 * token when it is due or refused. build_request_context checks the API session, reads expiry and
 * token once, optionally invalidates, then leaves the token choice to the account or guest path
 * and checks the session again before filling in the headers. For accounts, obtain_token receives
 * callbacks, one of which leads to renew_account_session; that one asks the service and updates
 * credentials, session row and published view. Failures travel back as NativeError in
 * std::expected.
 */
#include "auth/request_context.h"

#include <openssl/sha.h>

#include <array>
#include <limits>

#include "auth/auth.h"
#include "base/encoding.h"
#include "auth/guest_access.h"
#include "storage/storage.h"

namespace folivox::auth {
namespace {

using commands::CredentialKind;
using commands::ProfileKind;

// An account's expiry is looked up by its profile id; the guest's is read from the service alone,
// without an id.
std::expected<std::optional<std::int64_t>, NativeError> recorded_expiry(AuthService& service,
                                                                         const commands::Profile& profile) {
  if (profile.kind == ProfileKind::kAccount) return storage::read_access_expiry(service.storage->root(), profile.id);
  return read_guest_expiry(service);
}

CredentialKind access_kind(const commands::Profile& profile) {
  return profile.kind == ProfileKind::kAccount ? CredentialKind::kAccessToken : CredentialKind::kGuestAccessToken;
}

// The account's damaged file stays an error: only a guest may start over.
UnreadableFile unreadable_rule(const commands::Profile& profile, bool locked) {
  if (profile.kind == ProfileKind::kAccount) return UnreadableFile::kFail;
  // build_request_context reads without the lock and passes false; invalidate_rejected holds it
  // and passes true. So kDiscard is reserved for the holder of the renewal lock.
  return locked ? UnreadableFile::kDiscard : UnreadableFile::kAsEmpty;
}

// The current profile, still the one the page asked for.
std::expected<commands::Profile, NativeError> checked_snapshot(AuthService& service, std::string_view profile_id,
                                                              std::string_view generation) {
  // The snapshot is taken first and then checked, so the profile answered is the very one whose id
  // was compared.
  auto profile = storage::storage_snapshot(*service.storage);
  if (!profile) return std::unexpected(std::move(profile.error()));
  if (auto checked = check_api_session(service, profile_id, generation, *profile); !checked) {
    return std::unexpected(checked.error());
  }
  return profile;
}

// Expiry and error go in as given: the offline view carries the old expiry with an error, the
// authenticated view the new expiry without one.
commands::SessionView account_view(const commands::Profile& profile, commands::AuthStatus status,
                                   std::optional<std::int64_t> expiry, std::optional<NativeError> error) {
  commands::SessionView view;
  view.status = status;
  view.profile = profile;
  view.account_id = profile.account_id;
  view.display_name = profile.display_name;
  view.access_expires_at = expiry;
  view.error = std::move(error);
  return view;
}

// Ends the session as expired; answers `failure`, or the failure of ending it.
NativeError end_session(AuthService& service, const commands::Profile& session, NativeError failure) {
  if (auto expired = expire_account_session(service, session.id); !expired) return expired.error();
  return failure;
}

std::expected<std::string, NativeError> account_token(AuthService& service, const commands::Profile& profile,
                                                      std::optional<std::string_view> rejected_token,
                                                      const StoredToken& stored) {
  // The callbacks capture by reference, so the source must not be used after this call returns. An
  // unreadable file fails with and without the lock, as unreadable_rule has it for accounts.
  const TokenSource source{
      .kind = CredentialKind::kAccessToken,
      .unlocked = UnreadableFile::kFail,
      .locked = UnreadableFile::kFail,
      .read_expiry = [&] { return storage::read_access_expiry(service.storage->root(), profile.id); },
      .renew = [&](std::optional<std::string> token, std::optional<std::int64_t> expiry) {
        // A refused token is passed on as a flag, which keeps the renewal from answering the old
        // token when the service cannot be reached.
        return renew_account_session(service, profile, token, rejected_token.has_value(), expiry);
      },
  };
  return obtain_token(service, profile, source, rejected_token, &stored);
}

// Under the renewal lock: ends the rejected token's session when nobody
// renewed it since. Answers whether the request may go on.
std::expected<void, NativeError> invalidate_rejected(AuthService& service, std::string_view profile_id,
                                                     std::string_view generation,
                                                     const std::optional<std::string>& rejected_version) {
  auto lock = lock_renewal(service, kConfigUnavailableMessage);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // Profile and token are read again once the lock is held: a renewal or a profile switch may have
  // finished during the wait, and the caller's earlier reads would then be stale.
  auto profile = checked_snapshot(service, profile_id, generation);
  if (!profile) return std::unexpected(std::move(profile.error()));
  auto token = load_token(service, profile->id, access_kind(*profile), unreadable_rule(*profile, true));
  if (!token) return std::unexpected(std::move(token.error()));
  // Only the exact token that was refused is invalidated. If the page rejects the version of "old"
  // while "new" is stored, or nothing is stored, the request goes on.
  if (!*token || !is_rejected_version(rejected_version, **token)) return {};
  if (profile->kind == ProfileKind::kAccount) return std::unexpected(end_session(service, *profile, reauth_required()));
  // A guest has no account session to expire, so the stored credentials are removed directly. The
  // answer is still an error; a later context request starts without a token.
  if (auto removed = service.credentials->remove(profile->id); !removed) return std::unexpected(removed.error());
  log_auth("auth.credentials.discarded", {{"reason", "rejected"}});
  return std::unexpected(reauth_required());
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const WebviewRequestContext& context) {
  // The map yields the names in byte order and ordered_json keeps insertion order, so the written
  // text is the same for equal contexts.
  nlohmann::ordered_json headers = nlohmann::ordered_json::object();
  for (const auto& [name, value] : context.headers) headers[name] = value;
  out = nlohmann::ordered_json::object();
  out["refreshAfter"] = context.refresh_after;
  out["baseUrl"] = context.base_url;
  out["headers"] = std::move(headers);
  out["credentialVersion"] = context.credential_version;
  out["account"] = context.account;
}

std::string credential_version(std::string_view token) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
  return base::base64_encode(digest, base::Base64::kUrlNoPadding);
}

bool is_rejected_version(const std::optional<std::string>& rejected_version, std::string_view token) {
  // Without a rejected version nothing counts as rejected, and no digest is computed.
  return rejected_version && *rejected_version == credential_version(token);
}

std::int64_t refresh_after(std::optional<std::int64_t> expiry) {
  // A missing expiry is treated like expiry 0, which puts the refresh time in the distant past.
  if (!expiry) return -kReuseMarginMs;
  // The comparison comes before the subtraction because signed overflow is undefined. With a
  // margin of 180,000, an expiry of 1,000,000 gives 820,000, while the minimum plus 5 stays at the
  // minimum.
  if (*expiry < std::numeric_limits<std::int64_t>::min() + kReuseMarginMs) return std::numeric_limits<std::int64_t>::min();
  return *expiry - kReuseMarginMs;
}

std::expected<void, NativeError> check_api_session(AuthService& service, std::string_view profile_id,
                                                   std::string_view generation, const commands::Profile& current) {
  // A pending logout is tested first, so its error wins even when the profile or generation is
  // stale too.
  if (auto allowed = require_no_pending_logout(service); !allowed) return std::unexpected(allowed.error());
  // The generation is compared as text, so only the plain decimal form matches: "7" passes for 7,
  // "07" does not.
  if (profile_id != current.id || generation != std::to_string(service.generation.load())) {
    return std::unexpected(commands::native_error(kApiSessionChanged, kApiSessionChangedMessage));
  }
  return {};
}

std::expected<WebviewRequestContext, NativeError> build_request_context(AuthService& service,
                                                                        std::string_view profile_id,
                                                                        std::uint64_t generation,
                                                                        const std::optional<std::string>& rejected_version,
                                                                        bool invalidate) {
  const std::string generation_text = std::to_string(generation);
  auto profile = checked_snapshot(service, profile_id, generation_text);
  if (!profile) return std::unexpected(std::move(profile.error()));
  // One read serves the rejection check here and the reuse check of the token's source.
  auto stored_expiry = recorded_expiry(service, *profile);
  if (!stored_expiry) return std::unexpected(std::move(stored_expiry.error()));
  auto loaded = load_token(service, profile->id, access_kind(*profile), unreadable_rule(*profile, false));
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // rejected_token below is a view into this token, so `stored` has to stay alive and unchanged
  // until the token step is done.
  const StoredToken stored{*stored_expiry, std::move(*loaded)};
  const bool rejected = stored.token && is_rejected_version(rejected_version, *stored.token);

  // Going on means that the token found under the lock was not the refused one. `stored` was read
  // before that, so `rejected` can still be true when a renewal landed in between; the token step
  // is then told about the refused value.
  if (invalidate) {
    if (auto go_on = invalidate_rejected(service, profile_id, generation_text, rejected_version); !go_on) {
      return std::unexpected(go_on.error());
    }
  }

  const bool account = profile->kind == ProfileKind::kAccount;
  const auto rejected_token = rejected ? std::optional<std::string_view>(*stored.token) : std::nullopt;
  auto token = account ? account_token(service, *profile, rejected_token, stored)
                       : ensure_guest_credentials(service, *profile, rejected_token, &stored);
  if (!token) return std::unexpected(std::move(token.error()));

  // A switch or a logout while the token was renewed.
  auto current = checked_snapshot(service, profile_id, generation_text);
  if (!current) return std::unexpected(std::move(current.error()));

  auto headers = client_headers(service);
  if (!headers) return std::unexpected(std::move(headers.error()));
  WebviewRequestContext context;
  for (network::Header& header : network::client_header_pairs(*headers)) {
    // The client headers go in first, so the names assigned below win if one occurs twice.
    context.headers[std::move(header.name)] = std::move(header.value);
  }
  // The header name tells the two token kinds apart, and a context carries just one of them. The
  // token is copied, not moved, because its fingerprint is taken further down.
  context.headers[account ? "x-token" : "x-g-token"] = *token;
  context.headers["x-app-name"] = std::string(kAppName);
  context.headers["x-folivox-profile"] = std::string(profile_id);
  context.headers["x-folivox-generation"] = generation_text;

  // The expiry is read again because a renewal may have changed it since stored_expiry. A token
  // renewed for 3,600 s gets a refresh time 3,420 s ahead; the earlier value would describe the
  // replaced token.
  auto expiry = recorded_expiry(service, *profile);
  if (!expiry) return std::unexpected(std::move(expiry.error()));
  auto base = check_auth_config(service.config);
  if (!base) return std::unexpected(std::move(base.error()));

  context.refresh_after = refresh_after(*expiry);
  context.base_url = base->origin() + base->path;
  context.credential_version = credential_version(*token);
  context.account = account;
  return context;
}

// Ends in one of four ways: a new token, the old one while it is still valid, an offline account
// with its tokens kept, or an ended session. The error's retryable flag separates the middle two
// from the last.
std::expected<std::string, NativeError> renew_account_session(AuthService& service, const commands::Profile& session,
                                                              const std::optional<std::string>& access_token,
                                                              bool rejected,
                                                              std::optional<std::int64_t> access_expires_at) {
  return run_stage("account_renewal", std::nullopt, [&]() -> std::expected<std::string, NativeError> {
    auto refresh_token = load_token(service, session.id, CredentialKind::kRefreshToken, UnreadableFile::kFail);
    if (!refresh_token) return std::unexpected(std::move(refresh_token.error()));
    // A missing refresh token ends the session, since nothing is left to renew with. An unreadable
    // one, handled above, only returns its error and leaves the session as it is.
    if (!*refresh_token) return std::unexpected(end_session(service, session, reauth_required()));

    auto reply = run_stage("refresh_user", std::nullopt, [&]() -> std::expected<RefreshTokenData, NativeError> {
      auto headers = client_headers(service);
      if (!headers) return std::unexpected(std::move(headers.error()));
      return service.api->refresh_user(service.config, *headers, **refresh_token);
    });
    // The clock is read after the reply, so the time spent waiting counts against both the old and
    // the new expiry.
    auto now = service.clock();
    if (!now) return std::unexpected(std::move(now.error()));

    if (!reply && reply.error().retryable) {
      // Usable offline until the access token expires; no margin here.
      if (!rejected && access_expires_at && access_token && *now < *access_expires_at) return *access_token;
      // The row is written with the old expiry and the failure's code before the view is
      // published. If either step fails, that error replaces the renewal's.
      if (auto recorded = storage::upsert_account_session(service.storage->root(), session.id, "offline",
                                                          access_expires_at, reply.error().code);
          !recorded) {
        return std::unexpected(recorded.error());
      }
      // A copy, because it is moved into the view while the original is still needed for the final
      // return.
      NativeError error = reply.error();
      error.retryable = true;
      if (auto published = publish_session(
              service, account_view(session, commands::AuthStatus::kOffline, access_expires_at, std::move(error)));
          !published) {
        return std::unexpected(published.error());
      }
      return std::unexpected(reply.error());
    }
    if (!reply) return std::unexpected(end_session(service, session, reply.error()));

    const RefreshTokenData& data = *reply;
    // The reply is checked before anything is stored, so a bad one never replaces the held tokens.
    // White space alone counts as empty, and an expiry equal to now as expired; a missing refresh
    // expiry is accepted.
    if (storage::trim_white_space(data.user_token).empty() || storage::trim_white_space(data.refresh_token).empty() ||
        *now >= data.user_token_expire || (data.refresh_token_expire && *now >= *data.refresh_token_expire)) {
      return std::unexpected(end_session(
          service, session, commands::native_error("AUTH_REFRESH_REJECTED", "The token refresh response was invalid.")));
    }
    // Both tokens have to be stored for the renewal to count. If either store fails the session is
    // ended, so that a new refresh token is not left beside an old access token.
    if (auto stored = service.credentials->store(session.id, CredentialKind::kRefreshToken, data.refresh_token);
        !stored) {
      return std::unexpected(end_session(service, session, stored.error()));
    }
    if (auto stored = service.credentials->store(session.id, CredentialKind::kAccessToken, data.user_token); !stored) {
      return std::unexpected(end_session(service, session, stored.error()));
    }
    // The row comes before the published view, so whoever sees the new state can already find it
    // in storage.
    if (auto recorded = storage::upsert_account_session(service.storage->root(), session.id, "authenticated",
                                                        data.user_token_expire, std::nullopt);
        !recorded) {
      return std::unexpected(recorded.error());
    }
    if (auto published = publish_session(
            service, account_view(session, commands::AuthStatus::kAuthenticated, data.user_token_expire, std::nullopt));
        !published) {
      return std::unexpected(published.error());
    }
    return data.user_token;
  });
}

}  // namespace folivox::auth
