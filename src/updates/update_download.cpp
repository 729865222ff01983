/*
 * Fetches the package of the pending release and stores it in the pending update once its
 * signature and its ELF header check out. The release is copied out under the update lock, the
 * transfer and the checks run without that lock, and it is taken again to put the bytes in. The
 * busy flag held by run_update_operation spans the whole sequence.
 */
#include "updates/updates.h"

namespace folivox::updates {
namespace {

NativeError not_available() { return commands::native_error(kUpdateNotAvailable, kUpdateNotAvailableMessage); }

struct Download {
  ReleaseHandle release;
  std::string version;
};

// The release to fetch, or none when its package is already held.
std::expected<std::optional<Download>, NativeError> release_to_fetch(UpdateState& state) {
  return state.with_pending([](std::optional<PendingUpdate>& pending) -> std::expected<std::optional<Download>, NativeError> {
    if (!pending) return std::unexpected(not_available());
    if (pending->package) {
      write_stderr_line("[pc-update] download status=cache_hit version=" + pending->info.version + "\n");
      return std::nullopt;
    }
    return Download{pending->release, pending->info.version};
  });
}

std::expected<void, NativeError> fetch_and_verify(UpdateContext& context, const Download& download) {
  auto progress = [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    if (context.progress) context.progress(commands::UpdateProgress{download.version, downloaded, total});
  };
  // A proxy named in the release's own settings turns the system's proxy off.
  auto bytes = download_package(download.release, progress, download.release.settings.proxy.has_value(),
                                context.package_profile);
  if (!bytes) return std::unexpected(bytes.error());
  // A signature that does not hold is a retryable download failure; signed bytes that are no ELF
  // executable are a manifest error instead.
  if (auto verified = verify_signature(*bytes, download.release.signature, download.release.settings.public_key);
      !verified) {
    return std::unexpected(commands::retryable_native_error(kUpdateDownloadFailed, verified.error()));
  }
  write_stderr_line("[pc-update] download_received version=" + download.version +
                    " received_bytes=" + std::to_string(bytes->size()) + " stage=validate\n");
  if (auto executable = check_linux_executable(*bytes); !executable) return std::unexpected(executable.error());

  // The lock was free during the transfer, so the pending update is looked at again: bytes fetched
  // for 1.2.0 must not land in a pending 1.3.0.
  return context.state.with_pending([&](std::optional<PendingUpdate>& pending) -> std::expected<void, NativeError> {
    if (!pending || pending->info.version != download.version) return std::unexpected(not_available());
    write_stderr_line("[pc-update] package_ready version=" + download.version + " stage=validated\n");
    pending->package = std::move(*bytes);
    return {};
  });
}

}  // namespace

std::expected<void, NativeError> download_update(UpdateContext& context) {
  return run_update_operation(context.state, kDownloadUpdate, [&]() -> std::expected<void, NativeError> {
    auto download = release_to_fetch(context.state);
    if (!download) return std::unexpected(download.error());
    // An empty optional is success without a request, as the package is already held.
    if (!*download) return {};
    return fetch_and_verify(context, **download);
  });
}

}  // namespace folivox::updates
