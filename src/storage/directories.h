// Where the shell keeps its files on this machine.
//
// Contract:
//  - app_data_dir: $XDG_DATA_HOME/com.corvelle.reader, or
//    ~/.local/share/com.corvelle.reader when XDG_DATA_HOME is unset, empty or
//    relative. It is the data root of the local store and holds
//    catalog.sqlite3, profiles/, credentials/, window-size.json and
//    updates/stable/.
//  - local_data_dir: $XDG_STATE_HOME/com.corvelle.reader, or
//    ~/.local/state/com.corvelle.reader; diagnostic_log_dir is its "logs".
//  - The home directory is $HOME when absolute, else the password database's.
//  - Nothing is created on disk. A folder that cannot be resolved is an error
//    text. Tests pass their own DirectoryEnvironment (or set the variables).
//  - The data root's own layout (file and directory names) is here too, so
//    that areas which own one of those files agree on its place.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace folivox::storage {

inline constexpr std::string_view kApplicationId = "com.corvelle.reader";

struct DirectoryEnvironment {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_state_home;
  std::optional<std::string> home;

  // Reads the process environment (and the password database for the home).
  static DirectoryEnvironment from_process();
};

using DirectoryResult = std::expected<std::filesystem::path, std::string>;

DirectoryResult app_data_dir(const DirectoryEnvironment& environment);
DirectoryResult local_data_dir(const DirectoryEnvironment& environment);
DirectoryResult diagnostic_log_dir(const DirectoryEnvironment& environment);

DirectoryResult app_data_dir();
DirectoryResult local_data_dir();
DirectoryResult diagnostic_log_dir();

// Places below the data root.
inline constexpr std::string_view kCatalogFileName = "catalog.sqlite3";
inline constexpr std::string_view kProfilesDirName = "profiles";
inline constexpr std::string_view kLibraryFileName = "library.sqlite3";
inline constexpr std::string_view kCredentialsDirName = "credentials";
inline constexpr std::string_view kWindowSizeFileName = "window-size.json";

std::filesystem::path catalog_path(const std::filesystem::path& data_root);
std::filesystem::path credentials_dir(const std::filesystem::path& data_root);
std::filesystem::path window_size_path(const std::filesystem::path& data_root);
// updates/stable: the forced-update state's folder.
std::filesystem::path stable_updates_dir(const std::filesystem::path& data_root);

}  // namespace folivox::storage
