/*
 * Turns environment values into the store's paths; it builds path values and creates no folder. A
 * DirectoryEnvironment is filled first, by from_process or by the caller, and the resolving
 * functions then work on that value alone; the overloads without arguments feed them a fresh
 * reading. Resolution runs through base_dir, which tries the XDG value, then the home, and
 * otherwise answers an error text. The functions that take a data root cannot report an error:
 * they append fixed names to the path given.
 */
#include "storage/directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace folivox::storage {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied at once, since a later change of the environment may overwrite what getenv points to.
  // An empty variable stays an empty string here and is rejected by usable().
  return std::string(value);
}

std::optional<std::string> password_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system names no limit. A record too large for the buffer makes
  // getpwuid_r fail, which ends as nullopt.
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  // An unknown user gives return value 0 with found still null, hence both tests. pw_dir points
  // into buffer, so it must be copied before the return.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

// The XDG rules: a variable that is unset, empty or relative is ignored.
std::optional<std::filesystem::path> usable(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

DirectoryResult base_dir(const std::optional<std::string>& xdg, const std::optional<std::string>& home,
                         const char* fallback_below_home, std::string_view what) {
  if (auto path = usable(xdg)) return *path;
  // With xdg "data" (relative) and home "/home/u", the fallback ".local/share" gives
  // "/home/u/.local/share".
  if (auto home_path = usable(home)) return *home_path / fallback_below_home;
  std::string message = "The ";
  message += what;
  message += " folder could not be resolved: no absolute home directory is known.";
  return std::unexpected(std::move(message));
}

}  // namespace

DirectoryEnvironment DirectoryEnvironment::from_process() {
  DirectoryEnvironment environment;
  environment.xdg_data_home = env("XDG_DATA_HOME");
  environment.xdg_state_home = env("XDG_STATE_HOME");
  environment.home = env("HOME");
  // The replacement may itself be missing or relative; base_dir therefore tests the home again.
  if (!usable(environment.home)) environment.home = password_home();
  return environment;
}

DirectoryResult app_data_dir(const DirectoryEnvironment& environment) {
  auto base = base_dir(environment.xdg_data_home, environment.home, ".local/share", "user data");
  if (!base) return base;
  return *base / kApplicationId;
}

DirectoryResult local_data_dir(const DirectoryEnvironment& environment) {
  auto base = base_dir(environment.xdg_state_home, environment.home, ".local/state", "user state");
  if (!base) return base;
  return *base / kApplicationId;
}

DirectoryResult diagnostic_log_dir(const DirectoryEnvironment& environment) {
  auto base = local_data_dir(environment);
  if (!base) return base;
  return *base / "logs";
}

DirectoryResult app_data_dir() { return app_data_dir(DirectoryEnvironment::from_process()); }
DirectoryResult local_data_dir() { return local_data_dir(DirectoryEnvironment::from_process()); }
DirectoryResult diagnostic_log_dir() { return diagnostic_log_dir(DirectoryEnvironment::from_process()); }

std::filesystem::path catalog_path(const std::filesystem::path& data_root) { return data_root / kCatalogFileName; }

std::filesystem::path credentials_dir(const std::filesystem::path& data_root) {
  return data_root / kCredentialsDirName;
}

std::filesystem::path window_size_path(const std::filesystem::path& data_root) {
  return data_root / kWindowSizeFileName;
}

std::filesystem::path stable_updates_dir(const std::filesystem::path& data_root) {
  return data_root / "updates" / "stable";
}

}  // namespace folivox::storage
