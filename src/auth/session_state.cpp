/*
 * Works out which session the active profile has, keeps the last published view in service.session
 * and logs its status changes. restore_session answers from a pending logout first, then from the
 * kept view, and only then computes a new one from storage and credentials. Failures take another
 * path: publish_failure builds a view that carries the error and publishes it. service.session is
 * reached only under its lock, which publish_session takes itself, so its callers must not hold
 * it.
 */
#include <utility>

#include "auth/auth.h"
#include "commands/commands.h"
#include "storage/storage.h"

namespace folivox::auth {
namespace {

using nlohmann::json;

NativeError state_unavailable() { return commands::native_error(kAuthUnavailable, kStateUnavailableMessage); }

json code_or_null(const std::optional<NativeError>& error) { return error ? json(error->code) : json(nullptr); }

// A clock that cannot be read counts as past every expiry.
bool expired(const AuthService& service, std::int64_t expires_at) {
  auto now = service.clock();
  // The moment of expiry itself counts as expired: with expires_at 1000, a clock at 999 is still
  // in time and one at 1000 is not.
  return !now || *now >= expires_at;
}

// Leaves the status at its default, so each caller has to set it before the view goes out.
SessionView basic_view(const commands::Profile& profile) {
  SessionView view;
  view.profile = profile;
  view.account_id = profile.account_id;
  view.display_name = profile.display_name;
  return view;
}

std::expected<SessionView, NativeError> account_view(AuthService& service, const commands::Profile& profile) {
  auto expiry = storage::read_access_expiry(service.storage->root(), profile.id);
  if (!expiry) return std::unexpected(std::move(expiry.error()));
  // Without a credential store nothing can be said about the sign-in, so this is an error to retry
  // and not a request to sign in again.
  if (!service.credentials) {
    return std::unexpected(commands::retryable_native_error(kCredentialUnavailable, kCredentialUnavailableMessage));
  }
  auto refresh = service.credentials->load(profile.id, CredentialKind::kRefreshToken);
  if (!refresh) return std::unexpected(std::move(refresh.error()));
  SessionView view = basic_view(profile);
  view.access_expires_at = *expiry;
  // The refresh token decides first: without one the reader must sign in again, whatever the
  // expiry says. With one, an unknown or future expiry gives authenticated and a past one gives
  // offline, because the token is still there to renew access.
  if (!*refresh) {
    view.status = AuthStatus::kReauthRequired;
  } else if (!*expiry || !expired(service, **expiry)) {
    view.status = AuthStatus::kAuthenticated;
  } else {
    view.status = AuthStatus::kOffline;
  }
  return view;
}

// What get_auth_state answers while a logout waits for its cleanup.
std::expected<SessionView, NativeError> pending_logout_view(AuthService& service, const json& pending) {
  // Stays empty when the setting is not an object or has no text under profileId. No profile is
  // matched then, and the answer is the error at the end.
  std::string wanted;
  if (pending.is_object()) {
    if (auto id = pending.find("profileId"); id != pending.end() && id->is_string()) wanted = id->get<std::string>();
  }
  auto profiles = storage::list_profiles(*service.storage);
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  for (const commands::Profile& profile : *profiles) {
    if (wanted.empty() || profile.id != wanted) continue;
    SessionView view;
    view.status = AuthStatus::kReauthRequired;
    view.profile = profile;
    view.account_id = profile.account_id;
    view.error = commands::retryable_native_error(storage::kAuthCleanupRequired, storage::kAuthCleanupRequiredMessage);
    return view;
  }
  return std::unexpected(commands::native_error(kAuthReauthRequired, kReauthRequiredMessage));
}

// Turns an error into the session view that readers will see. An account session that can still be
// computed keeps its status and only gains the error; otherwise a plain view with a failure status
// is made.
std::expected<SessionView, NativeError> publish_failure(AuthService& service, NativeError error, bool unavailable_form) {
  auto profile = storage::storage_snapshot(*service.storage);
  if (!profile) return std::unexpected(std::move(profile.error()));
  const bool unavailable = error.code == kAuthUnavailable;
  std::optional<SessionView> view;
  // A failed attempt does not sign the reader out of a usable account session.
  if (profile->kind == commands::ProfileKind::kAccount && !unavailable) {
    // An error from account_view is dropped on purpose of the fallback below: the view then
    // reports the original error, not this second one.
    if (auto computed = account_view(service, *profile)) view = std::move(*computed);
  }
  if (!view) {
    view = basic_view(*profile);
    // For kAuthUnavailable the flag picks the status: kUnavailable when it is set, kFailed when
    // not. Other errors that reach this line give kFailed.
    view->status = unavailable && unavailable_form ? AuthStatus::kUnavailable : AuthStatus::kFailed;
  }
  view->error = std::move(error);
  // A copy is published, so the same view can still be moved out to the caller afterwards.
  if (auto published = publish_session(service, *view); !published) return std::unexpected(published.error());
  return std::move(*view);
}

}  // namespace

AuthService::AuthService(AuthConfig config, std::shared_ptr<storage::StorageState> storage,
                         std::shared_ptr<CredentialStore> credentials, std::shared_ptr<AuthApi> api)
    : config(std::move(config)),
      storage(std::move(storage)),
      credentials(std::move(credentials)),
      api(std::move(api)),
      clock(storage::now_millis) {}

std::expected<SessionView, NativeError> compute_session_view(AuthService& service) {
  auto profile = storage::storage_snapshot(*service.storage);
  if (!profile) return std::unexpected(std::move(profile.error()));
  if (profile->kind == commands::ProfileKind::kAccount) return account_view(service, *profile);
  SessionView view = basic_view(*profile);
  // basic_view copied these from the profile, but a profile that is not an account must not show
  // an account id or account name.
  view.account_id.reset();
  view.display_name.reset();
  // Without an account there is no token to check, so the status depends only on whether the
  // sign-in configuration is usable.
  view.status = check_auth_config(service.config) ? AuthStatus::kIdle : AuthStatus::kUnavailable;
  return view;
}

std::expected<void, NativeError> publish_session(AuthService& service, SessionView view) {
  auto held = service.session.lock();
  if (!held) return std::unexpected(state_unavailable());
  std::optional<SessionView>& current = **held;
  // The same status again replaces the view without a log entry, even if its error or expiry
  // differs. Going from failed to failed with a new error, for example, updates the view quietly.
  if (current && current->status == view.status) {
    current = std::move(view);
    return {};
  }
  // An outcome is logged only for a completed sign-in or an error. A change such as idle to
  // unavailable without an error logs just the state change below.
  if (view.status == AuthStatus::kAuthenticated || view.error) {
    log_auth("auth.result", {{"status", view.error ? "failed" : "succeeded"}, {"errorCode", code_or_null(view.error)}});
  }
  log_auth("auth.state.changed", {{"previousStatus", current ? json(to_string(current->status)) : json(nullptr)},
                                  {"nextStatus", to_string(view.status)},
                                  {"errorCode", code_or_null(view.error)}});
  // Stored last, because the log entries above still need both the old status and the new view.
  current = std::move(view);
  return {};
}

std::expected<SessionView, NativeError> restore_session(AuthService& service) {
  auto pending = storage::get_app_setting(*service.storage, storage::kPendingLogoutKey);
  if (!pending) return std::unexpected(std::move(pending.error()));
  // A waiting logout outranks the kept view, so a session about to be removed is not reported as
  // signed in. A stored JSON null counts as no logout.
  if (*pending && !(*pending)->is_null()) return pending_logout_view(service, **pending);
  {
    auto held = service.session.lock();
    if (!held) return std::unexpected(state_unavailable());
    if (std::optional<SessionView>& view = **held) {
      // The kept view may have been right when it was published and have expired since. This check
      // lets time alone move it from authenticated to offline, without reading storage or
      // credentials.
      if (view->status == AuthStatus::kAuthenticated && view->access_expires_at &&
          expired(service, *view->access_expires_at)) {
        // view refers to the kept session itself, so the change also holds for later calls and is
        // logged once.
        view->status = AuthStatus::kOffline;
        log_auth("auth.state.changed",
                 {{"previousStatus", "authenticated"}, {"nextStatus", "offline"}, {"errorCode", code_or_null(view->error)}});
      }
      return *view;
    }
  }
  // Reached only when nothing has been published yet. The lock from the block above is released by
  // now, which publish_session needs in order to take it again.
  return run_stage("session_restore", std::nullopt, [&]() -> std::expected<SessionView, NativeError> {
    auto view = compute_session_view(service);
    if (!view) return view;
    if (auto published = publish_session(service, *view); !published) return std::unexpected(published.error());
    return view;
  });
}

std::expected<SessionView, NativeError> get_auth_state(AuthService& service) { return restore_session(service); }

// Differs from record_failed_attempt in one case: a kAuthUnavailable error shows the session as
// unavailable here, but as failed there.
std::expected<SessionView, NativeError> record_failure(AuthService& service, NativeError error) {
  return publish_failure(service, std::move(error), true);
}

std::expected<SessionView, NativeError> record_failed_attempt(AuthService& service, NativeError error) {
  return publish_failure(service, std::move(error), false);
}

// Only sends the view it is given. It neither reads nor changes the kept session, so publishing is
// a separate step.
bool emit_auth_state(const framework::AppHandle& app, const SessionView& view) {
  return commands::emit_event(app, kAuthStateChangedEvent, commands::Json(view));
}

}  // namespace folivox::auth
