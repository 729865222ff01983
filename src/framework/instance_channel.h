// The single-instance channel of a real backend: a Unix socket in a 0700
// directory of the user's runtime directory.
//
// Contract:
//  - acquire() makes this process the primary instance (it then listens until
//    the channel is destroyed) or hands argv and cwd to the running primary
//    and reports that this process is the secondary one.
//  - The primary is decided by an exclusive lock on a file beside the socket,
//    so a dead primary never blocks a new start. Every descriptor is
//    close-on-exec: a restarted program can take over at once.
//  - The primary accepts only peers of the same user and messages of at most
//    kMaxHandoverBytes, nested no deeper than the shared JSON limit, that
//    arrive whole within the peer deadline of the connection; anything else is
//    dropped. Peers are served one at a time. Hand-overs are passed to the
//    callback on the channel's own thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/framework.h"

namespace folivox::framework::detail {

inline constexpr std::size_t kMaxHandoverBytes = 1 << 20;
// A slow peer must not hold up the hand-overs queued behind it.
inline constexpr std::chrono::milliseconds kHandoverDeadline{3000};

class InstanceChannel {
 public:
  using Handover = std::function<void(std::vector<std::string> argv, std::string cwd)>;

  struct Acquired {
    std::unique_ptr<InstanceChannel> primary;  // null: handed over, this is the secondary
  };

  // `runtime_dir` defaults to $XDG_RUNTIME_DIR, or /tmp when that is unset.
  static Result<Acquired> acquire(std::string_view identifier, const std::vector<std::string>& argv,
                                  const std::string& cwd, Handover on_handover,
                                  std::optional<std::filesystem::path> runtime_dir = std::nullopt,
                                  std::chrono::milliseconds peer_deadline = kHandoverDeadline);

  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  const std::filesystem::path& socket_path() const;

  struct Impl;

 private:
  explicit InstanceChannel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Replaces the process image with `program` started with `args` (args[0]
// is the name it sees), in this process's environment with `extra`
// ("NAME", value) set on top. Returns only on failure.
Error restart_in_place(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& extra = {});

}  // namespace folivox::framework::detail
