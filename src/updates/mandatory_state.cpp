/*
 * Keeps the forced-update decision both on disk and in an in-memory flag, so that a restart does
 * not lift it. Loading seeds the flag from the file in the stable updates directory; storing
 * brings file and flag in line with a new offer, or with the lack of one. The flag goes up before
 * the file system is touched and comes down only as the last step, so a failed directory, removal
 * or write never lowers it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "commands/update_records.h"
#include "storage/directories.h"
#include "updates/updates.h"

namespace folivox::updates {
namespace {

// A forced-update file is a few dozen bytes; anything far larger is not one.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO under this name would wait for a writer before fstat could
  // reject it as not regular.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // Tested after each append, so the text outgrows the cap by one buffer at most: 65536 bytes
    // still pass, 65537 give nothing.
    if (text.size() > kMaxFileBytes) return std::nullopt;
  }
  return text;
}

}  // namespace

bool read_forced_update(const std::filesystem::path& data_dir) {
  auto text = read_small_file(storage::stable_updates_dir(data_dir) / kMandatoryFileName);
  if (!text) return false;
  auto state = commands::read_mandatory_state(*text);
  // The record counts only while it names a newer build. If kBuildNumber were 7, an inner_version
  // of 8 would force and 7 would not, so an installed update ends the block at the next load.
  return state && state->channel == kStableChannel && state->inner_version > kBuildNumber;
}

std::unique_ptr<UpdateState> load_mandatory_state(const std::filesystem::path& data_dir) {
  return std::make_unique<UpdateState>(read_forced_update(data_dir));
}

std::expected<void, NativeError> store_forced_update(UpdateState& state, const std::filesystem::path& data_dir,
                                                     const std::optional<commands::UpdateInfo>& info,
                                                     std::uint32_t inner_version) {
  return store_forced_update(state, data_dir, info, inner_version,
                             [](const std::filesystem::path& target, std::string_view content) {
                               return commands::replace_file_atomically(target, content, commands::kPrivateFileMode);
                             });
}

std::expected<void, NativeError> store_forced_update(UpdateState& state, const std::filesystem::path& data_dir,
                                                     const std::optional<commands::UpdateInfo>& info,
                                                     std::uint32_t inner_version, const FileReplacer& replace) {
  const bool mandatory = info && info->mandatory;
  // Online work is blocked from here on, even when the file cannot be kept.
  if (mandatory) state.forced_update.store(true);

  const std::filesystem::path dir = storage::stable_updates_dir(data_dir);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected(commands::file_operation_error(error));
  const std::filesystem::path file = dir / kMandatoryFileName;

  if (!mandatory) {
    // Looks at the link itself, not its target, so a dangling link is found and removed too.
    const auto status = std::filesystem::symlink_status(file, error);
    if (!error && std::filesystem::exists(status)) {
      // A false result without an error means the file vanished in between, which is as good as
      // removing it.
      if (!std::filesystem::remove(file, error) && error) return std::unexpected(commands::file_operation_error(error));
    }
  } else {
    auto text = commands::write_mandatory_state({inner_version, info->channel});
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto written = replace(file, *text); !written) return written;
  }
  state.forced_update.store(mandatory);
  return {};
}

}  // namespace folivox::updates
