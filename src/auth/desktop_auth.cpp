/*
 * Carries a browser sign-in from the start request to an active account. Starting creates an
 * authorization, keeps it as the service's one pending attempt and opens the page; the callback
 * link is then matched to that attempt by its state, its code exchanged for tokens and the account
 * profile activated. The pending attempt is shared by start, cancel, callback and expiry timer
 * under pending_mutex, and is checked again after steps during which it may have changed.
 * callback_lock covers validating a link and marking its state consumed, logout_lock covers
 * activation, and the network exchange runs under neither. Progress is published as session views
 * and emitted to the app.
 */
#include "auth/desktop_auth.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <future>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/encoding.h"
#include "base/random.h"
#include "base/text.h"
#include "commands/commands.h"
#include "runtime/runtime.h"
#include "storage/storage.h"

namespace folivox::auth {
namespace {

using commands::CredentialKind;
using commands::native_error;
using commands::retryable_native_error;
using nlohmann::json;

constexpr std::string_view kStartEvent = "auth.start_desktop_auth";
constexpr std::string_view kCallbackTaskLostMessage = "The authorization callback task stopped unexpectedly.";

// Guards the seams below, which set_callback_seams may replace while a callback is running on
// another thread.
std::mutex seams_mutex;
detail::CallbackSeams seams;

// Copies the hook under the lock and calls it after release, so a hook may block or call
// set_callback_seams without deadlock. An empty hook does nothing.
void run_seam(std::function<void()> detail::CallbackSeams::*which) {
  std::function<void()> seam;
  {
    std::lock_guard lock(seams_mutex);
    seam = seams.*which;
  }
  if (seam) seam();
}

// For a link that does not belong to the current attempt. silent() recognizes this code, so
// returning it from the callback leaves the session view unchanged.
NativeError state_invalid() {
  return native_error(kAuthStateInvalid, "The authorization callback could not be verified.");
}
NativeError cancelled() { return native_error(kAuthCancelled, "Desktop sign-in was cancelled."); }
NativeError config_unavailable() { return native_error(kAuthUnavailable, kConfigUnavailableMessage); }

// Gives 64 lower-case hex digits. mark_consumed saves this text and already_consumed compares with
// it, so a change of form would make the saved state unrecognizable.
std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return base::hex_lower(digest);
}

// Tests the limit by subtraction, because a signed overflow in the addition itself would be
// undefined. For example, the maximum minus 5, plus 10, gives the maximum.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

// The earlier of the local lifetime and the server's expiry. With a start at 1,000 and an expiry
// at 5,000 the answer is 5,000 if the lifetime is over 4,000 ms, and the start plus the lifetime
// if it is shorter.
std::int64_t deadline_of(const PendingAuthorization& attempt) {
  return std::min(saturating_add(attempt.started_at, kAttemptLifetimeMs), attempt.expires_at);
}

// Answers a copy, so callers can work on it without holding the mutex. The copy may be out of date
// soon after, which is why the exchange asks attempt_current again.
std::optional<PendingAuthorization> read_pending(AuthService& service) {
  std::lock_guard lock(service.pending_mutex);
  return service.pending;
}

// Drops whichever attempt is pending, without comparing its state; doing so with none pending is
// harmless.
void clear_pending(AuthService& service) {
  std::lock_guard lock(service.pending_mutex);
  service.pending.reset();
}

// The attempt is still the one with `state`.
bool attempt_current(AuthService& service, std::string_view state) {
  std::lock_guard lock(service.pending_mutex);
  return service.pending && service.pending->state == state;
}

// Fills only what the profile itself knows; callers add an error or the access expiry afterwards.
SessionView profile_view(const commands::Profile& profile, AuthStatus status) {
  SessionView view;
  view.status = status;
  view.profile = profile;
  view.account_id = profile.account_id;
  view.display_name = profile.display_name;
  return view;
}

// ---- The callback URL's query ----

// The first pair named `name`, form-decoded.
std::optional<std::string> query_parameter(const std::optional<std::string>& query, std::string_view name) {
  // A URL without a query and a query without the name both give none. For "a=1&state=x+y%2Bz" the
  // value of state is "x y+z", and of several pairs with one name the first wins.
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // Without a further '&' the rest becomes empty, which ends the loop after this pair.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // A pair without '=' is all key, so a bare "code" gives an empty value rather than none.
    const auto eq = pair.find('=');
    std::string key(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // Plus signs must become spaces before percent-decoding; done afterwards, an encoded "%2B"
    // would turn into a space too.
    std::replace(key.begin(), key.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    if (base::percent_decode(key, {.keep_bad_escapes = true}) != name) continue;
    return base::percent_decode(value, {.keep_bad_escapes = true});
  }
  return std::nullopt;
}

// Absent and empty are different here: "error=" still counts as an error, because callback_steps
// tests for presence.
struct CallbackLink {
  std::optional<std::string> state;
  std::optional<std::string> code;
  std::optional<std::string> error;
};

// Text that does not parse gives a link with no fields. It is not rejected here, since a link
// without a state cannot pass the pending check in callback_steps.
CallbackLink read_link(std::string_view text) {
  CallbackLink link;
  auto url = base::parse_url(text);
  if (!url) return link;
  link.state = query_parameter(url->query, "state");
  link.code = query_parameter(url->query, "code");
  link.error = query_parameter(url->query, "error");
  return link;
}

// ---- Starting ----

struct Started {
  std::string flow_id;
  std::string url;
};

// None means that the authorization request goes out without a guest token, as it does for any
// profile that is not anonymous.
std::expected<std::optional<std::string>, NativeError> start_guest_token(AuthService& service,
                                                                         const commands::Profile& profile) {
  if (profile.kind != commands::ProfileKind::kAnonymous) return std::nullopt;
  // With a blank signing key no guest session is ensured, but a guest token stored earlier is
  // still loaded below.
  if (!storage::trim_white_space(service.config.guest_signing_key).empty()) {
    if (auto ensured = ensure_guest_session(service); !ensured) return std::unexpected(std::move(ensured.error()));
  }
  // Asks for an unreadable file to count as empty, so that damaged guest credentials need not stop
  // the user from signing in.
  return load_token(service, profile.id, CredentialKind::kGuestAccessToken, UnreadableFile::kAsEmpty);
}

std::expected<Started, NativeError> begin_attempt(AuthService& service) {
  // Checked before the stage opens, so a logout still pending ends the start before any request or
  // change to the attempt.
  if (auto allowed = require_no_pending_logout(service); !allowed) return std::unexpected(allowed.error());
  return run_stage("start", std::nullopt, [&]() -> std::expected<Started, NativeError> {
    // The flow id belongs to the context that run_stage has just opened, so this line has to stay
    // inside the lambda.
    const std::string flow_id = current_flow_context()->auth_flow_id;
    if (auto checked = check_auth_config(service.config); !checked) return std::unexpected(checked.error());
    if (!service.api) return std::unexpected(config_unavailable());
    auto profile = storage::storage_snapshot(*service.storage);
    if (!profile) return std::unexpected(std::move(profile.error()));
    auto guest_token = start_guest_token(service, *profile);
    if (!guest_token) return std::unexpected(std::move(guest_token.error()));

    // The verifier stays local until the exchange; the authorization request carries only its
    // challenge. The state is what later ties the callback link to this attempt.
    auto verifier = random_secret();
    if (!verifier) return std::unexpected(std::move(verifier.error()));
    auto state = random_secret();
    if (!state) return std::unexpected(std::move(state.error()));
    auto reply = run_stage("create_authorization", std::nullopt,
                           [&]() -> std::expected<CreateAuthorizationResponse, NativeError> {
                             auto headers = client_headers(service);
                             if (!headers) return std::unexpected(std::move(headers.error()));
                             // A view into guest_token, which lives in the enclosing lambda and so
                             // outlasts the request.
                             std::optional<std::string_view> token;
                             if (*guest_token) token = **guest_token;
                             return service.api->create_authorization(service.config, *headers, *state,
                                                                      s256_challenge(*verifier), token);
                           });
    if (!reply) return std::unexpected(std::move(reply.error()));

    // Read after the reply, so the attempt's lifetime starts when the authorization exists and not
    // when it was requested.
    auto now = service.clock();
    if (!now) return std::unexpected(std::move(now.error()));
    {
      std::lock_guard lock(service.pending_mutex);
      // Replaces any earlier attempt. A link from that one then fails the state comparison, so
      // only the newest start can complete.
      service.pending = PendingAuthorization{flow_id,          *state, *verifier, *now, reply->request_id,
                                             reply->authorization_url, reply->expires_at};
    }
    // Follows the assignment above, so whoever sees the authorizing view can already find its
    // attempt.
    if (auto published = publish_session(service, profile_view(*profile, AuthStatus::kAuthorizing)); !published) {
      return std::unexpected(published.error());
    }
    return Started{flow_id, reply->authorization_url};
  });
}

// Logs once the attempt outlives its deadline while still "authorizing".
void start_expiry_timer(const std::shared_ptr<AuthService>& service, const SignInHost& host) {
  // Returning without a timer costs only a log line, since callback_steps checks the deadline for
  // itself.
  auto attempt = read_pending(*service);
  if (!attempt || !host.runtime) return;
  auto now = service->clock();
  // A deadline already past gives zero, and so does a clock that fails. With a deadline of 10,000
  // and a time of 4,000 the delay is 6,000 ms; at 12,000 it is 0.
  const std::int64_t delay = now ? std::max<std::int64_t>(0, deadline_of(*attempt) - *now) : 0;
  // The waiting task must not keep the service alive, so it holds a weak pointer and shares only
  // the closed signal.
  std::weak_ptr<AuthService> weak = service;
  // The task keeps this raw pointer, so the app's clock has to remain valid until the task ends.
  framework::Clock* clock = &host.app.clock();
  // The deadline counts from now, not from when a thread picks the task up.
  const auto wake_at = clock->now() + std::chrono::milliseconds(delay);
  (void)host.runtime->spawn_blocking(
      [weak, closed = service->closed, clock, wake_at, flow_id = attempt->flow_id] {
        // What is left is worked out when the task begins to run: if the wake time is 6 seconds
        // away and a thread picks the task up after 2, it waits 4.
        const auto left = std::max(wake_at - clock->now(), framework::Clock::Duration::zero());
        if (closed->wait_for(*clock, left)) return;
        auto service = weak.lock();
        if (!service) return;
        bool authorizing = false;
        // The session guard ends with this statement, so it is not held while read_pending takes
        // pending_mutex.
        if (auto held = service->session.lock()) authorizing = **held && (**held)->status == AuthStatus::kAuthorizing;
        if (!authorizing) return;
        // A newer attempt may be authorizing by now. Comparing flow ids keeps this timer from
        // reporting that one as expired.
        auto current = read_pending(*service);
        if (!current || current->flow_id != flow_id) return;
        // The pool task runs outside the stage that started the attempt, so it names the flow and
        // stage for the log line itself. The timer only logs; the attempt and the session stay as
        // they are.
        StageScope scope(AuthFlowContext{flow_id, "waiting_callback"});
        log_auth("auth.stage", {{"status", "failed"}, {"errorCode", kAuthSessionExpired}, {"retryable", false}});
      });
}

// Opens the page and answers the view to emit.
std::expected<SessionView, NativeError> open_authorization(const std::shared_ptr<AuthService>& service,
                                                           const SignInHost& host, const Started& started) {
  // A missing opener plugin and an opener that reports failure end in the same error.
  auto opened = run_stage("browser_open", started.flow_id, [&]() -> std::expected<void, NativeError> {
    auto* opener = host.app.plugin<framework::OpenerPlugin>();
    if (opener && opener->open_url(started.url)) return {};
    return std::unexpected(native_error(kAuthBrowserOpenFailed, "The system browser could not be opened."));
  });
  if (opened) {
    // Started only once the page is open, because a failed opening cancels the attempt straight
    // away.
    start_expiry_timer(service, host);
    return get_auth_state(*service);
  }
  (void)cancel_desktop_auth(*service);
  // The cancel comes first, so that the browser failure recorded here is the last word and not the
  // cancellation. It is recorded as retryable, unlike the error logged by the stage.
  return record_failure(*service, retryable_native_error(kAuthBrowserOpenFailed, opened.error().message));
}

// ---- The callback ----

std::expected<void, NativeError> mark_consumed(AuthService& service, const std::string& state) {
  // One setting holds one hash, so the next consumed state overwrites it. A link older than that
  // is no longer seen as a duplicate, but still fails the pending check. Saving the hash keeps the
  // state itself out of the settings.
  return storage::set_app_setting(*service.storage, kConsumedStateKey, json(sha256_hex(state)));
}

std::expected<bool, NativeError> already_consumed(AuthService& service, const std::string& state) {
  auto stored = storage::get_app_setting(*service.storage, kConsumedStateKey);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // A missing setting or one that is not a string counts as not consumed.
  return *stored && (*stored)->is_string() && (*stored)->get<std::string>() == sha256_hex(state);
}

// The profile is created first because the tokens are filed under its id. The session row comes
// last, so a row saying "authenticated" is written only after both tokens are stored.
std::expected<commands::Profile, NativeError> store_account_tokens(AuthService& service, const PcTokenData& data) {
  auto account = storage::create_account_profile(*service.storage, data.user_id, data.nickname);
  if (!account) return std::unexpected(std::move(account.error()));
  auto stored = run_stage("credentials_store", std::nullopt, [&]() -> std::expected<void, NativeError> {
    if (!service.credentials) return std::unexpected(credential_unavailable());
    if (auto access = service.credentials->store(account->id, CredentialKind::kAccessToken, data.user_token);
        !access) {
      return access;
    }
    // If this second store fails, the profile's credentials are removed again, so that no access
    // token stays behind without its refresh token.
    if (auto refresh = service.credentials->store(account->id, CredentialKind::kRefreshToken, data.refresh_token);
        !refresh) {
      (void)service.credentials->remove(account->id);
      return refresh;
    }
    auto now = service.clock();
    if (!now) return std::unexpected(std::move(now.error()));
    if (auto row = storage::upsert_account_session(service.storage->root(), account->id, "authenticated",
                                                   data.user_token_expire, std::nullopt);
        !row) {
      return row;
    }
    log_auth("auth.credentials.saved", {{"status", "succeeded"}});
    return {};
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  return account;
}

// The caller holds logout_lock throughout, so a logout that takes the same lock cannot run between
// storing the tokens and switching the profile.
std::expected<SessionView, NativeError> activate_account(AuthService& service, const PcTokenData& data) {
  return run_stage("activate", std::nullopt, [&]() -> std::expected<SessionView, NativeError> {
    auto now = service.clock();
    if (!now) return std::unexpected(std::move(now.error()));
    // Checked before anything is written, so an invalid response creates neither profile nor
    // credentials.
    if (!valid_account_tokens(data, *now)) {
      return std::unexpected(native_error(kAuthCodeRejected, "The desktop token response was invalid."));
    }
    // Taken before the switch, since afterwards the snapshot no longer tells which guest profile
    // was left.
    auto before = storage::storage_snapshot(*service.storage);
    if (!before) return std::unexpected(std::move(before.error()));
    auto account = store_account_tokens(service, data);
    if (!account) return std::unexpected(std::move(account.error()));
    // The switch waits until the tokens are stored, so the profile that becomes current already
    // has its credentials.
    auto activated = run_stage("activate_profile", std::nullopt, [&]() -> std::expected<void, NativeError> {
      auto switched = storage::switch_profile(*service.storage, account->id);
      if (!switched) return std::unexpected(std::move(switched.error()));
      return {};
    });
    if (!activated) return std::unexpected(std::move(activated.error()));
    auto current = storage::storage_snapshot(*service.storage);
    // The switch has already happened, so a failed snapshot falls back to the created profile
    // instead of failing the sign-in.
    SessionView view = profile_view(current ? *current : *account, AuthStatus::kAuthenticated);
    view.display_name = data.nickname;
    view.access_expires_at = data.user_token_expire;
    // Only a guest profile loses its tokens here; those of another account are kept.
    if (before->kind == commands::ProfileKind::kAnonymous && service.credentials) {
      // The account is current already; stale guest tokens must not undo that.
      if (auto removed = service.credentials->remove(before->id); !removed) {
        log_auth("auth.guest_credentials.removed", {{"status", "failed"}, {"errorCode", removed.error().code}},
                 diagnostics::LogLevel::warn);
      }
    }
    if (auto published = publish_session(service, view); !published) return std::unexpected(published.error());
    return view;
  });
}

std::expected<SessionView, NativeError> exchange_and_activate(AuthService& service, const SignInHost& host,
                                                              const PendingAuthorization& attempt,
                                                              const std::string& code) {
  // A cancel, a new start or a logout may have come between.
  if (!attempt_current(service, attempt.state)) return std::unexpected(state_invalid());
  // This profile is read before the exchange, so its id still names the guest whose token goes
  // with the request.
  auto profile = storage::storage_snapshot(*service.storage);
  if (!profile) return std::unexpected(std::move(profile.error()));
  const SessionView exchanging = profile_view(*profile, AuthStatus::kExchanging);
  if (auto published = publish_session(service, exchanging); !published) return std::unexpected(published.error());
  (void)emit_auth_state(host.app, exchanging);

  // No lock is held during this request, so a cancel or logout need not wait for the network. The
  // price is that the attempt must be checked again below.
  auto tokens = run_stage("exchange", std::nullopt, [&]() -> std::expected<PcTokenData, NativeError> {
    auto headers = client_headers(service);
    if (!headers) return std::unexpected(std::move(headers.error()));
    auto guest_token = load_token(service, profile->id, CredentialKind::kGuestAccessToken, UnreadableFile::kAsEmpty);
    if (!guest_token) return std::unexpected(std::move(guest_token.error()));
    std::optional<std::string_view> token;
    if (*guest_token) token = **guest_token;
    return service.api->exchange(service.config, *headers, code, attempt.code_verifier, token);
  });
  if (!tokens) return std::unexpected(std::move(tokens.error()));

  run_seam(&detail::CallbackSeams::before_activation);
  // Deferred so that the locking happens inside the try block, where a system_error becomes an
  // ordinary error result.
  std::unique_lock activation(service.logout_lock, std::defer_lock);
  try {
    activation.lock();
  } catch (const std::system_error&) {
    return std::unexpected(config_unavailable());
  }
  // Both checks are made under logout_lock. A logout or cancel during the exchange makes them
  // fail, and the tokens just received are then dropped without being stored. A JSON null means
  // that no logout is pending.
  auto logout = get_pending_logout(service);
  if (!logout) return std::unexpected(std::move(logout.error()));
  if (!logout->is_null() || !attempt_current(service, attempt.state)) return std::unexpected(state_invalid());
  auto view = activate_account(service, *tokens);
  // Cleared only on success, and while logout_lock is still held.
  if (view) clear_pending(service);
  return view;
}

// Checks run from general to specific: configuration, URL, earlier use, pending attempt, deadline,
// then the server's answer. The associated flag serves only the log line.
std::expected<SessionView, NativeError> callback_steps(AuthService& service, const SignInHost& host,
                                                       const std::string& link_text, const CallbackLink& link,
                                                       bool associated) {
  log_auth("auth.callback.received", {{"associated", associated}});
  if (auto checked = check_auth_config(service.config); !checked) return std::unexpected(checked.error());
  if (!service.api) return std::unexpected(config_unavailable());
  if (!is_auth_callback_url(link_text)) return std::unexpected(state_invalid());

  std::unique_lock callback(service.callback_lock, std::defer_lock);
  try {
    callback.lock();
  } catch (const std::system_error&) {
    return std::unexpected(config_unavailable());
  }
  // Asked before the pending check, because a completed sign-in has cleared its attempt. In the
  // other order a repeated link would be reported as invalid rather than as a duplicate.
  if (link.state) {
    auto used = already_consumed(service, *link.state);
    if (!used) return std::unexpected(std::move(used.error()));
    if (*used) return std::unexpected(native_error(kAuthCallbackDuplicate, "The authorization callback was already used."));
  }
  auto attempt = read_pending(service);
  // Without an attempt or without a state there is nothing to match, so both end like a wrong
  // state.
  if (!attempt || !link.state || *link.state != attempt->state) return std::unexpected(state_invalid());

  auto now = service.clock();
  if (!now) return std::unexpected(std::move(now.error()));
  // Both comparisons are strict, so the deadline itself still counts as in time: with an expiry of
  // 5,000, a callback at 5,000 passes and one at 5,001 does not.
  if (attempt->expires_at < *now || *now - attempt->started_at > kAttemptLifetimeMs) {
    clear_pending(service);
    return record_failed_attempt(service,
                                 retryable_native_error(kAuthSessionExpired, "Desktop sign-in timed out. Start again."));
  }
  // An error takes precedence over a code in the same link. The state is consumed before the
  // attempt is cleared, so a repeat of this link is a silent duplicate.
  if (link.error) {
    if (auto marked = mark_consumed(service, *link.state); !marked) return std::unexpected(marked.error());
    clear_pending(service);
    // In OAuth "access_denied" is the answer when the request is refused, so it is shown as a
    // cancellation; other errors count as a rejected code.
    return record_failed_attempt(service, *link.error == "access_denied"
                                              ? cancelled()
                                              : native_error(kAuthCodeRejected, "Desktop sign-in was not completed."));
  }
  // Neither this check nor the length check marks the state as consumed; that follows only once
  // the code is accepted for sending.
  if (!link.code) {
    return std::unexpected(native_error(kAuthCodeRejected, "The authorization callback did not include a code."));
  }
  if (link.code->size() > kMaxCodeBytes) {
    return std::unexpected(native_error(kAuthCodeRejected, "The authorization code was invalid."));
  }
  // Must come before the exchange and under callback_lock. Of two equal links arriving together,
  // the second then finds the state consumed, and a code is not sent twice even if its exchange
  // fails.
  if (auto marked = mark_consumed(service, *link.state); !marked) return std::unexpected(marked.error());
  // Released before the slow part, so that another link can be judged while the exchange is
  // running.
  callback.unlock();
  log_auth("auth.callback.validated", {{"status", "succeeded"}});
  run_seam(&detail::CallbackSeams::after_validation);
  return exchange_and_activate(service, host, *attempt, *link.code);
}

// The stage "callback": succeeded only for a view without an error.
std::expected<SessionView, NativeError> callback_work(AuthService& service, const SignInHost& host,
                                                      const std::string& link_text) {
  const CallbackLink link = read_link(link_text);
  std::optional<std::string> flow_id;
  {
    std::lock_guard lock(service.pending_mutex);
    // The flow id is taken over only when the link's state matches, so a stray link is not logged
    // as part of the running sign-in.
    if (service.pending && link.state && *link.state == service.pending->state) flow_id = service.pending->flow_id;
  }
  const bool associated = flow_id.has_value();
  // The stage is opened by hand because a view can carry an error, and that has to be logged as a
  // failure although the result holds a value.
  StageScope scope(AuthFlowContext{detail::choose_flow_id(std::move(flow_id)), "callback"});
  const auto started = std::chrono::steady_clock::now();
  detail::log_stage_started();
  auto result = callback_steps(service, host, link_text, link, associated);
  // Points into result, which must therefore stay unmoved until the log line is written.
  const NativeError* failure = result ? (result->error ? &*result->error : nullptr) : &result.error();
  if (failure) {
    detail::log_stage_finished(started, failure);
  } else {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    log_auth("auth.stage",
             {{"status", "succeeded"}, {"errorCode", nullptr}, {"retryable", nullptr}, {"elapsedMs", elapsed}});
  }
  return result;
}

// The work's answer, or `lost` when the pool refused or dropped it.
template <typename T>
std::expected<T, NativeError> on_blocking_pool(runtime::Runtime* runtime,
                                               std::move_only_function<std::expected<T, NativeError>()> work,
                                               NativeError lost) {
  if (!runtime) return std::unexpected(std::move(lost));
  // The task owns the promise. If the pool destroys the task without running it, the promise
  // breaks and get() throws the future_error that becomes lost.
  std::promise<std::expected<T, NativeError>> promise;
  auto answer = promise.get_future();
  (void)runtime->spawn_blocking([promise = std::move(promise), work = std::move(work)]() mutable {
    promise.set_value(work());
  });
  try {
    // Blocks the calling thread until the work has answered or was dropped, which lets the work
    // refer to objects owned by the caller.
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::move(lost));
  }
}

// These codes mean a stray or repeated link. run_auth_callback then records no failure, emits
// nothing and shows no window, so a sign-in in progress is not disturbed.
bool silent(const NativeError& error) {
  return error.code == kAuthStateInvalid || error.code == kAuthCallbackDuplicate;
}

}  // namespace

// Two UUIDs without hyphens give 2 * 32 = 64 hex digits. That lies within the 43 to 128 characters
// PKCE allows for a verifier, so one function serves for both verifier and state.
std::expected<std::string, NativeError> random_secret() {
  std::string secret;
  for (int i = 0; i < 2; ++i) {
    auto uuid = base::new_uuid_v4();
    if (!uuid) return std::unexpected(config_unavailable());
    std::erase(*uuid, '-');
    secret += *uuid;
  }
  return secret;
}

// The S256 method expects the SHA-256 digest in unpadded base64url. credential_version is shared
// with other uses, and changing its form would break the server's comparison with the verifier.
std::string s256_challenge(std::string_view verifier) { return credential_version(verifier); }

std::expected<SessionView, NativeError> start_desktop_auth(const std::shared_ptr<AuthService>& service,
                                                           const SignInHost& host,
                                                           std::optional<std::string> operation_id) {
  diagnostics::DiagnosticOperation operation("auth", std::string(kStartEvent), operation_id);
  // The lambda gathers the early returns into one result, so operation.finish below sees every
  // outcome.
  auto result = [&]() -> std::expected<SessionView, NativeError> {
    // An empty function means that there is no online restriction to ask about.
    if (host.online_allowed) {
      if (auto allowed = host.online_allowed(); !allowed) return std::unexpected(allowed.error());
    }
    auto started = begin_attempt(*service);
    if (!started) return std::unexpected(std::move(started.error()));
    auto view = open_authorization(service, host, *started);
    if (!view) return view;
    (void)emit_auth_state(host.app, *view);
    // A browser failure can arrive as a view with an error inside a successful result, so it gets
    // a log line of its own.
    if (view->error) {
      diagnostics::log_event(diagnostics::LogLevel::error, "auth", kStartEvent,
                             operation.id().empty() ? std::nullopt : std::optional<std::string_view>(operation.id()),
                             {{"status", "authorization_failed"}, {"errorCode", view->error->code}});
    }
    return view;
  }();
  operation.finish(result);
  return result;
}

std::expected<SessionView, NativeError> cancel_desktop_auth(AuthService& service) {
  std::optional<std::string> flow_id;
  // Read before the attempt is cleared, so that the cancel stage is logged under the flow it ends.
  // Without an attempt the stage still runs and the view is still recomputed.
  if (auto attempt = read_pending(service)) flow_id = attempt->flow_id;
  return run_stage("cancel", std::move(flow_id), [&]() -> std::expected<SessionView, NativeError> {
    clear_pending(service);
    auto view = compute_session_view(service);
    if (!view) return view;
    // Only an idle view is marked as cancelled; a user who is signed in keeps the view without
    // this error.
    if (view->status == AuthStatus::kIdle) view->error = cancelled();
    if (auto published = publish_session(service, *view); !published) return std::unexpected(published.error());
    return view;
  });
}

void run_auth_callback(const std::shared_ptr<AuthService>& service, const SignInHost& host, std::string link) {
  if (!service) return;
  // When going online is not allowed the link is dropped without a log line, and its state is not
  // consumed.
  if (host.online_allowed && !host.online_allowed()) return;
  diagnostics::DiagnosticOperation operation("auth", "auth.callback");
  // Capturing host by reference works only because on_blocking_pool waits for the task to finish
  // or be dropped.
  auto result = on_blocking_pool<SessionView>(
      host.runtime, [service, &host, link = std::move(link)] { return callback_work(*service, host, link); },
      retryable_native_error(network::kAuthNetworkFailed, kCallbackTaskLostMessage));
  // Finished last, so that its line marks the end of the whole task.
  if (!result && silent(result.error())) return operation.finish(result);
  // Any failure that is not silent becomes a view here, so the app is told and its window shown
  // just as after a success.
  auto view = result ? result : record_failure(*service, result.error());
  if (view) {
    // Raised before the events go out, so that a listener reading it in response finds the new
    // value.
    service->generation.fetch_add(1);
    (void)commands::emit_event(host.app, storage::kApiSessionChangedEvent, commands::Json(nullptr));
    (void)emit_auth_state(host.app, *view);
    if (host.show_main_window) host.show_main_window(host.app);
  }
  // Given the callback's own result and not the view, so a failure turned into a view still
  // finishes as a failure.
  operation.finish(result);
}

namespace detail {
// A hook that run_seam has already copied may still run once after the replacement.
void set_callback_seams(CallbackSeams replacement) {
  std::lock_guard lock(seams_mutex);
  seams = std::move(replacement);
}
}  // namespace detail

}  // namespace folivox::auth
