/*
 * Ends a session in steps that can be taken up again after a stop. A JSON record in the app
 * settings names the profile being logged out, and logout_work reads it back to choose its target,
 * so a repeated run finishes the same profile even if another is current by then. The record is
 * stored before anything is deleted and marked once credentials and data are gone and the
 * anonymous profile is active; acknowledge_logout relies on that mark. The entry points share the
 * AuthService, above all its generation counter and logout_lock.
 */
#include "auth/logout.h"

#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include "auth/auth.h"
#include "base/stderr_line.h"
#include "network/client_headers.h"
#include "runtime/runtime.h"
#include "storage/storage.h"

namespace folivox::auth {
namespace {

using nlohmann::json;


// The pointer is borrowed: the service keeps ownership, and a service without a store gives an
// error, so callers never receive null.
std::expected<CredentialStore*, NativeError> credential_store(AuthService& service) {
  if (!service.credentials) return std::unexpected(credential_unavailable());
  return service.credentials.get();
}

// The stored value; an absent setting reads as null.
std::expected<json, NativeError> read_pending(AuthService& service) {
  // Two layers come back: the outer one holds a failed read, the inner one is empty when there is
  // no row.
  auto stored = storage::get_app_setting(*service.storage, storage::kPendingLogoutKey);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return stored->value_or(json(nullptr));
}

// Nothing is returned for null, a non-object, or a profileId that is missing or not a string;
// profile_to_log_out then takes the current profile.
std::optional<std::string> recorded_profile_id(const json& record) {
  if (!record.is_object()) return std::nullopt;
  auto id = record.find("profileId");
  if (id == record.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// The record outranks the current profile. If a run stopped after activating the anonymous
// profile, the current profile is no longer the account whose data must go, but the record still
// names it.
std::expected<commands::Profile, NativeError> profile_to_log_out(AuthService& service) {
  auto record = read_pending(service);
  if (!record) return std::unexpected(std::move(record.error()));
  auto wanted = recorded_profile_id(*record);
  if (!wanted) return storage::storage_snapshot(*service.storage);
  auto profiles = storage::list_profiles(*service.storage);
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  for (commands::Profile& profile : *profiles) {
    if (profile.id == *wanted) return std::move(profile);
  }
  // A recorded profile that is gone is an error; falling back to the current one would wipe a
  // profile nobody asked to log out.
  return std::unexpected(reauth_required());
}

// Best effort: the local logout goes on whatever the service answers.
void revoke_server_session(AuthService& service, const commands::Profile& profile) {
  auto store = credential_store(service);
  if (!store) return;
  auto token = (*store)->load(profile.id, CredentialKind::kAccessToken);
  // The first test is a failed load, the second a profile with no stored token; either way there
  // is nothing to revoke with.
  if (!token || !*token) return;
  auto revoked = run_stage("server_logout", std::nullopt, [&]() -> std::expected<void, NativeError> {
    if (!service.api) return std::unexpected(commands::native_error(kAuthUnavailable, kConfigUnavailableMessage));
    // A device id that cannot be read does not stop the call.
    const std::string device_id = storage::read_device_id(*service.storage).value_or(std::string());
    return service.api->logout(service.config, network::build_client_headers(device_id, service.config.market),
                               **token);
  });
  if (!revoked) base::write_stderr_line("[auth] " + std::string(kAuthLogoutFailed));
}

// Tries every profile; the last failure is the answer.
std::expected<void, NativeError> remove_credentials(AuthService& service, const std::vector<std::string>& ids) {
  auto store = credential_store(service);
  if (!store) return std::unexpected(store.error());
  // Starts as success, so one failure sticks: if the first id fails and the second succeeds, the
  // first error is returned.
  std::expected<void, NativeError> result;
  for (const std::string& id : ids) {
    if (auto removed = (*store)->remove(id); !removed) result = std::unexpected(std::move(removed.error()));
  }
  return result;
}

std::expected<void, NativeError> mark_native_cleared(AuthService& service) {
  auto record = read_pending(service);
  if (!record) return std::unexpected(std::move(record.error()));
  // Needed before the assignment below: on null, operator[] would create a fresh object without a
  // profileId, and on an array it would throw.
  if (!record->is_object()) return std::unexpected(reauth_required());
  (*record)["nativeCleared"] = true;
  return storage::set_app_setting(*service.storage, storage::kPendingLogoutKey, *record);
}

std::expected<SessionView, NativeError> logout_work(AuthService& service, bool session_expired) {
  // Both locks are held to the end, so acknowledge_logout, which takes logout_lock, cannot run
  // between two of these steps.
  std::lock_guard activation(service.logout_lock);
  std::lock_guard renewal(service.renewal_lock);
  {
    // The inner scope frees this mutex before the slow storage and network work.
    std::lock_guard pending(service.pending_mutex);
    service.pending.reset();
  }
  auto profile = profile_to_log_out(service);
  if (!profile) return std::unexpected(std::move(profile.error()));
  const std::string_view reason = session_expired ? kSessionExpiredReason : kLogoutReason;
  auto written = write_pending_logout(service, *profile, reason);
  if (!written) return std::unexpected(std::move(written.error()));
  // A false *written means an earlier run left its record, so the service is not called again for
  // it. This must come before the credentials are removed, because the access token is loaded from
  // the store.
  if (*written && !session_expired && profile->kind == commands::ProfileKind::kAccount) {
    revoke_server_session(service, *profile);
  }

  auto profiles = storage::list_profiles(*service.storage);
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  // Points into *profiles, so that list must stay alive and unchanged while the pointer is used.
  const commands::Profile* anonymous = nullptr;
  for (const commands::Profile& candidate : *profiles) {
    if (candidate.kind == commands::ProfileKind::kAnonymous) {
      anonymous = &candidate;
      break;
    }
  }
  if (!anonymous) return std::unexpected(reauth_required());
  // When the anonymous profile itself is logged out, its id is listed just once.
  std::vector<std::string> ids = {anonymous->id};
  if (profile->id != anonymous->id) ids.push_back(profile->id);

  // From here each failure returns with the record unmarked, so the next logout finds it and
  // repeats these steps for the same profile.
  if (auto removed = remove_credentials(service, ids); !removed) return std::unexpected(std::move(removed.error()));
  if (auto cleared = storage::clear_session_data(*service.storage, ids); !cleared) {
    return std::unexpected(std::move(cleared.error()));
  }
  if (auto activated = storage::activate_profile(*service.storage, anonymous->id); !activated) {
    return std::unexpected(std::move(activated.error()));
  }
  // Marked only after the wipe and the switch. A later failure to compute or publish the view is
  // still returned, but the record can already be acknowledged.
  if (auto marked = mark_native_cleared(service); !marked) return std::unexpected(std::move(marked.error()));

  auto view = compute_session_view(service);
  if (!view) return view;
  if (auto published = publish_session(service, *view); !published) return std::unexpected(published.error());
  return view;
}

// Waits for the work on the blocking pool; a task refused, dropped unrun or
// ended by an exception leaves its promise unkept.
using LogoutResult = std::expected<SessionView, NativeError>;

// Blocks the calling thread until the work has answered. The closure is the promise's sole owner:
// destroying it without a result breaks the promise and wakes the wait, where a copy kept here
// would leave it hanging.
LogoutResult on_blocking_pool(runtime::Runtime& runtime, std::move_only_function<LogoutResult()> work) {
  std::promise<LogoutResult> promise;
  // The future has to be taken before the promise is moved away.
  auto answer = promise.get_future();
  (void)runtime.spawn_blocking([promise = std::move(promise), work = std::move(work)]() mutable {
    promise.set_value(work());
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(commands::retryable_native_error(kAuthLogoutFailed, kLogoutTaskLostMessage));
  }
}

}  // namespace

std::expected<bool, NativeError> write_pending_logout(AuthService& service, const commands::Profile& profile,
                                                      std::string_view reason) {
  service.generation.fetch_add(1);
  auto existing = read_pending(service);
  if (!existing) return std::unexpected(std::move(existing.error()));
  // Any value other than null counts as a logout in progress, even one without a usable profileId.
  if (!existing->is_null()) return false;
  const json record = {{"profileId", profile.id},
                       {"accountId", profile.account_id ? json(*profile.account_id) : json(nullptr)},
                       {"reason", reason}};
  if (auto stored = storage::set_app_setting(*service.storage, storage::kPendingLogoutKey, record); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return true;
}

// The server_logout stage opens inside this one, so its log lines fall between this stage's start
// and end.
std::expected<SessionView, NativeError> logout_profile(AuthService& service, bool session_expired) {
  return run_stage("logout", std::nullopt, [&] { return logout_work(service, session_expired); });
}

std::expected<SessionView, NativeError> logout_account(AuthService& service, runtime::Runtime& runtime,
                                                       const LogoutEvents& events,
                                                       std::optional<std::string> operation_id, bool session_expired) {
  diagnostics::DiagnosticOperation operation("auth", "auth.logout_account", operation_id);
  // The page drops its request context before anything is cleared.
  service.generation.fetch_add(1);
  events.api_session_changed();
  // Capturing service by reference holds because this call does not return until the work has
  // answered or its closure is destroyed.
  auto view = on_blocking_pool(runtime, [&service, session_expired] {
    return logout_profile(service, session_expired);
  });
  if (view) {
    service.generation.fetch_add(1);
    events.api_session_changed();
    events.auth_state_changed(*view);
  }
  operation.finish(view);
  return view;
}

// With no record this succeeds and stores null again, so acknowledging twice is harmless.
std::expected<void, NativeError> acknowledge_logout(AuthService& service) {
  std::lock_guard activation(service.logout_lock);
  auto record = read_pending(service);
  if (!record) return std::unexpected(std::move(record.error()));
  if (record->is_object()) {
    auto cleared = record->find("nativeCleared");
    // Only the JSON boolean true passes; the text "true" does not.
    if (cleared == record->end() || *cleared != json(true)) return std::unexpected(reauth_required());
  }
  return storage::set_app_setting(*service.storage, storage::kPendingLogoutKey, json(nullptr));
}

// Takes no logout_lock, so during a running logout it can return a record that is not yet marked.
std::expected<json, NativeError> get_pending_logout(AuthService& service) { return read_pending(service); }

std::expected<void, NativeError> expire_account_session(AuthService& service, std::string_view profile_id) {
  auto profile = storage::storage_snapshot(*service.storage);
  if (!profile) return std::unexpected(std::move(profile.error()));
  // A late report for an account that is no longer current counts as success and leaves the
  // generation alone.
  if (profile->id != profile_id) return {};
  // Only a failed write stops here; finding an older record is fine. nativeCleared is not set on
  // this path, so a logout must still run before the record can be acknowledged.
  if (auto written = write_pending_logout(service, *profile, kSessionExpiredReason); !written) {
    return std::unexpected(std::move(written.error()));
  }
  auto store = credential_store(service);
  if (!store) return std::unexpected(store.error());
  if (auto removed = (*store)->remove(profile->id); !removed) return removed;
  // The empty expiry replaces the one stored for the old session.
  if (auto row = storage::upsert_account_session(service.storage->root(), profile->id, "reauth_required",
                                                 std::nullopt, std::string(kAuthReauthRequired));
      !row) {
    return row;
  }
  SessionView view;
  view.status = AuthStatus::kReauthRequired;
  view.profile = *profile;
  view.account_id = profile->account_id;
  view.display_name = profile->display_name;
  view.error = reauth_required();
  return publish_session(service, std::move(view));
}

}  // namespace folivox::auth
