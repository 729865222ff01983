// The update state of the process and its forced-update flag.
//
// Contract:
//  - load_mandatory_state never fails: the forced-update flag is set only
//    when updates/stable/mandatory.json under the data directory reads as
//    {"inner_version", "channel"} with channel "stable" and an inner version
//    above this build's number; anything else leaves it false silently.
//  - The two flags are atomic and read without the lock; the pending update
//    is read and written only under `mutex`.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace folivox::updates {

// The build number of this program (what the update check sends).
inline constexpr std::uint32_t kBuildNumber = 17;
inline constexpr std::string_view kStableChannel = "stable";
inline constexpr std::string_view kMandatoryFileName = "mandatory.json";

// The release the last successful check offered.
struct PendingUpdate {
  std::string version;
};

struct UpdateState {
  explicit UpdateState(bool forced = false) : forced_update(forced) {}
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

  std::mutex mutex;  // guards pending
  std::optional<PendingUpdate> pending;
  std::atomic<bool> forced_update;
  std::atomic<bool> busy{false};
};

// Whether the stored forced-update state blocks this build.
bool read_forced_update(const std::filesystem::path& data_dir);

std::unique_ptr<UpdateState> load_mandatory_state(const std::filesystem::path& data_dir);

}  // namespace folivox::updates
