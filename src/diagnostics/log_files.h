// The log directory's files: naming, listing and retention.
//
// Contract:
//  - A log file is named "folivox-" + UTC creation time
//    ("20250102T030405.987654300") + "-" + a random UUID + ".jsonl"; names
//    sort in creation order.
//  - list_log_files answers the regular files (no directories, no links)
//    named like log files, full paths in ascending order.
//  - prune_log_files deletes files last modified at least seven days (in
//    whole seconds) before `now`, then the oldest until at most `keep`
//    remain. It is best effort: a file whose time cannot be read or that
//    cannot be deleted is skipped (and still counts as remaining); only a
//    failure to list the directory is returned.
//  - write_file creates or truncates a file and writes the bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace folivox::diagnostics {

inline constexpr std::uint64_t kLogFileSizeLimit = 10'485'760;
inline constexpr std::chrono::seconds kLogRetention{604'800};
inline constexpr std::size_t kKeepAtStart = 5;
inline constexpr std::size_t kKeepBeforeNewFile = 4;

std::string log_file_name(std::chrono::system_clock::time_point created, std::string_view uuid);
bool is_log_file_name(std::string_view name) noexcept;

std::expected<std::vector<std::filesystem::path>, std::error_code> list_log_files(
    const std::filesystem::path& directory);

// Deletes one file; true on success. Replaceable so that tests can plant
// files that resist deletion.
using RemoveFile = std::function<bool(const std::filesystem::path&)>;
bool remove_file(const std::filesystem::path& path);

std::expected<void, std::error_code> prune_log_files(const std::filesystem::path& directory, std::size_t keep,
                                                     std::chrono::system_clock::time_point now,
                                                     const RemoveFile& remove);
std::expected<void, std::error_code> prune_log_files(const std::filesystem::path& directory, std::size_t keep);

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace folivox::diagnostics
