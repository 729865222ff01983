/*
 * Runs one update check: asks the upgrade service for an offer, fetches and validates the release
 * manifest it points to, and leaves the result as the pending update in the shared state. Without
 * an offer, the forced state and the pending update are cleared instead. Each step hands its error
 * back through std::expected, and the first one ends the check. The forced state is stored before
 * the pending update changes, so a failed store leaves the earlier pending update in place.
 */
#include "updates/updates.h"

namespace folivox::updates {
namespace {

using commands::PackageState;
using commands::UpdateInfo;
using commands::UpdateStatus;
using network::HttpResponse;

constexpr std::chrono::seconds kUpdaterTimeout{15};

// Errors made here are marked retryable; those from manifest_invalid are not, so the choice
// between the two tells the caller whether another try makes sense.
NativeError check_failed(std::string_view text) { return commands::retryable_native_error(kUpdateCheckFailed, text); }
NativeError manifest_invalid(std::string_view text) { return commands::native_error(kUpdateManifestInvalid, text); }

// Sends the request through context.run_blocking. The work refers to locals of this function, so
// run_blocking must not return while the work can still run.
std::expected<HttpResponse, NativeError> fetch(const UpdateContext& context, const network::HttpRequest& request) {
  auto client = network::HttpClient::build(context.check_profile, context.ignore_system_proxy);
  if (!client) return std::unexpected(check_failed(client.error().text));
  // Starts out as an error, so that a run_blocking that returns false without having run the work
  // still leaves a message to report.
  std::expected<HttpResponse, network::HttpError> response =
      std::unexpected(network::HttpError{network::HttpErrorKind::kTransport, "The request task stopped unexpectedly."});
  auto work = [&] { response = client->send(request); };
  if (!context.run_blocking(work)) return std::unexpected(check_failed(response.error().text));
  if (!response) return std::unexpected(check_failed(response.error().text));
  if (response->body_too_large()) return std::unexpected(check_failed(kResponseTooLarge));
  return std::move(*response);
}

// The offer, or none when the service offers no update.
std::expected<std::optional<commands::PcUpgrade>, NativeError> read_offer(const HttpResponse& response) {
  if (response.status >= 400 && response.status <= 599) {
    return std::unexpected(check_failed("The upgrade API answered with HTTP status " + std::to_string(response.status) + "."));
  }
  auto reply = commands::read_pc_upgrade_response(*response.body);
  if (!reply) return std::unexpected(check_failed(reply.error().message));
  // A second layer of failure: the HTTP exchange can succeed while the reply's own code is not 0.
  if (reply->code != 0) return std::unexpected(check_failed(upgrade_api_code_message(reply->code)));
  if (!reply->data) return std::nullopt;
  const nlohmann::json& data = *reply->data;
  // For data that is not an object the result equals end(), and the next test stops there before
  // anything is dereferenced.
  const auto need = data.is_object() ? data.find("needUpdate") : data.end();
  // Just the unsigned integers 0 and 1 pass; true, "1", 1.0 and -1 are all refused.
  if (need == data.end() || !need->is_number_unsigned() || need->get<std::uint64_t>() > 1) {
    return std::unexpected(manifest_invalid(kInvalidNeedUpdate));
  }
  // Returns before the other fields are read, so a reply without an update need not fill them in.
  if (need->get<std::uint64_t>() == 0) return std::nullopt;
  auto offer = commands::read_pc_upgrade(data);
  if (!offer) return std::unexpected(check_failed(offer.error().message));
  // An inner_version of 0 is no usable build number for an offer; check passes 0 itself when there
  // is nothing to force.
  if (offer->force_update > 1 || offer->inner_version == 0) {
    return std::unexpected(manifest_invalid(kInvalidUpgradeConfiguration));
  }
  return std::move(*offer);
}

struct FoundRelease {
  ReleaseHandle release;
  std::string published_at;
};

std::expected<FoundRelease, NativeError> fetch_release(const UpdateContext& context, const std::string& url) {
  network::HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", "folivox-updater/" + context.current_version}};
  auto response = fetch(context, request);
  if (!response) return std::unexpected(response.error());
  // 204 lies within the 2xx range accepted below, so it has to be caught first; it brings no
  // manifest to parse.
  if (response->status == 204) return std::unexpected(manifest_invalid(kManifestUnavailable));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(
        check_failed("The release manifest request failed with status: " + std::to_string(response->status)));
  }
  auto manifest = read_release_manifest(*response->body);
  // An unreadable manifest is reported as retryable, unlike a readable one that validate_release
  // turns down.
  if (!manifest) return std::unexpected(check_failed(manifest.error()));
  ReleaseHandle release;
  release.current_version = context.current_version;
  release.version = std::move(manifest->version);
  release.package_url = std::move(manifest->package_url);
  release.signature = std::move(manifest->signature);
  release.raw_manifest = std::move(manifest->raw);
  release.settings.public_key = context.public_key;
  release.settings.install_mode = "quiet";
  // An empty proxy: none at all, the environment's included.
  if (context.ignore_system_proxy) release.settings.proxy = std::string();
  release.settings.timeout = kUpdaterTimeout;
  return FoundRelease{std::move(release), std::move(manifest->published_at)};
}

std::expected<UpdateStatus, NativeError> offer_release(UpdateContext& context, const commands::PcUpgrade& offer) {
  auto url = manifest_url(offer.url);
  if (!url) return std::unexpected(url.error());
  auto found = fetch_release(context, *url);
  if (!found) return std::unexpected(found.error());
  ReleaseHandle& release = found->release;
  // Validation comes before any change of state, so a refused release touches neither the forced
  // flag nor the pending update.
  if (auto valid = validate_release(release); !valid) return std::unexpected(valid.error());

  UpdateInfo info;
  info.current_version = release.current_version;
  info.version = release.version;
  info.published_at = std::move(found->published_at);
  info.notes = offer.content;
  info.mandatory = info.mandatory_blocked = offer.force_update == 1;
  info.target = std::string(kUpdateTarget);
  info.arch = std::string(kUpdateArch);
  info.channel = std::string(kStableChannel);
  // If a mandatory offer cannot be written, the check fails here, yet the flag is already up and
  // stays up.
  if (auto stored = store_forced_update(context.state, context.data_dir, info, offer.inner_version); !stored) {
    return std::unexpected(stored.error());
  }

  return context.state.with_pending([&](std::optional<PendingUpdate>& pending) {
    // The version alone would not do: a package rebuilt under the same version has another
    // signature, which the kept bytes would not match. In every other case the package is dropped
    // and has to be downloaded again.
    std::optional<std::vector<std::uint8_t>> package;
    // Only the identical release keeps a package that was already verified.
    if (pending && pending->info.version == info.version && pending->release.signature == release.signature) {
      package = std::move(pending->package);
    }
    // Copies info and looks at the package before the next statement moves both away; the other
    // order would report emptied values.
    UpdateStatus status{info, package ? PackageState::kReady : PackageState::kMissing, std::nullopt};
    pending = PendingUpdate{std::move(release), std::move(info), std::move(package)};
    return status;
  });
}

std::expected<UpdateStatus, NativeError> check(UpdateContext& context, std::string_view language) {
  auto url = upgrade_check_url(context.service_base);
  if (!url) return std::unexpected(url.error());
  network::HttpRequest request;
  request.url = std::move(*url);
  request.headers = {{"x-lang", std::string(language)}};
  auto response = fetch(context, request);
  if (!response) return std::unexpected(response.error());
  auto offer = read_offer(*response);
  if (!offer) return std::unexpected(offer.error());
  if (*offer) return offer_release(context, **offer);

  // Passing no info removes the file and lowers the flag. This comes before the pending update is
  // cleared, so if the clearing fails the check reports an error although the block is already
  // lifted.
  if (auto stored = store_forced_update(context.state, context.data_dir, std::nullopt, 0); !stored) {
    return std::unexpected(stored.error());
  }
  if (auto cleared = context.state.clear_pending(); !cleared) return std::unexpected(cleared.error());
  return UpdateStatus{};
}

// The blocked value is read from the shared state, not from the status. Every package state other
// than kReady is written as Missing.
void write_check_result(const UpdateState& state, const UpdateStatus& status) {
  write_stderr_line(std::string("[pc-update] check_result available=") + (status.update ? "true" : "false") +
                    " version=" + (status.update ? status.update->version : "none") + " package_state=" +
                    (status.package_state == PackageState::kReady ? "Ready" : "Missing") +
                    " mandatory_blocked=" + (state.forced() ? "true" : "false") + " warning_code=none\n");
}

}  // namespace

// A runner for UpdateContext::run_blocking that needs no other thread: the caller waits, and the
// result is true because the work has run by then.
bool run_in_this_thread(std::move_only_function<void()> work) {
  work();
  return true;
}

// Wraps check in a named operation and writes the result line only on success. The forced flag is
// looked at afterwards whatever the result, since it may be up from an earlier load or from an
// offer that failed to be stored.
std::expected<UpdateStatus, NativeError> check_update(UpdateContext& context, std::string_view language) {
  auto result = run_update_operation(context.state, kCheckUpdate, [&]() -> std::expected<UpdateStatus, NativeError> {
    auto status = check(context, language);
    if (status) write_check_result(context.state, *status);
    return status;
  });
  // The page must drop its sessions for as long as the update is forced.
  if (context.state.forced()) context.api_session_changed();
  return result;
}

}  // namespace folivox::updates
