// Log export and feedback archives: the logs leave the program as a zip of
// the retained log files and "manifest.json".
//
// Contract:
//  - zip_directory writes every file of `source` into a flat archive (entry
//    name = file name, listing order), each entry deflated at level 6, dated
//    1980-01-01 00:00:00, Unix mode 0644, not encrypted. It writes a
//    temporary file beside the destination, forces it to disk and renames it
//    over the destination; on any failure the temporary file is deleted and
//    the destination is left as it was. Every failure is LOG_EXPORT_FAILED.
//  - export_logs_to_file asks the reader for a destination through the
//    dialog plugin's save dialog (filter "ZIP" / "zip", default name
//    default_export_file_name), answering none when cancelled (the writer is
//    then not asked). The destination is checked before the writer is asked
//    (export_destination); a refused one is LOG_EXPORT_DESTINATION_INVALID,
//    any failure of the writer's export is LOG_EXPORT_FAILED. The answer is
//    the path as UTF-8 text. It waits for the reader: run it on the blocking
//    pool only.
//  - feedback_log_bytes builds the same archive as "pc-diagnostics.zip" in a
//    temporary folder of its own and answers its bytes; nothing of it
//    remains on disk afterwards, also on failure.
//  - open_diagnostic_log_directory opens the log folder with the system's
//    default handler through the opener plugin: LOG_DIRECTORY_UNAVAILABLE
//    without a folder, LOG_OPEN_FAILED when the opener fails. The folder is
//    neither created nor tested first.
//  - Staging directories are removed before any of these answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/native_error.h"
#include "diagnostics/diagnostics.h"

namespace folivox::framework {
class AppHandle;
}

namespace folivox::diagnostics {

inline constexpr std::string_view kLogExportDestinationInvalid = "LOG_EXPORT_DESTINATION_INVALID";
inline constexpr std::string_view kLogOpenFailed = "LOG_OPEN_FAILED";
inline constexpr std::string_view kFeedbackArchiveName = "pc-diagnostics.zip";

std::expected<void, commands::NativeError> zip_directory(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination);

// "folivox-logs-" + UTC "%Y%m%d-%H%M%S" + ".zip".
std::string default_export_file_name(std::chrono::system_clock::time_point now);

// The dialog's answer as a path: a local file: URL, decoded, or an absolute
// path; none for anything else (another scheme, a relative path) and when it
// names no file.
std::optional<std::filesystem::path> path_from_dialog_answer(std::string_view answer);

// Where the archive of an export goes: the chosen path with its folder
// resolved through symbolic links. LOG_EXPORT_DESTINATION_INVALID when the
// path is not absolute or names no file, its folder cannot be resolved, the
// file is a symbolic link, or it lies inside the resolved log folder.
std::expected<std::filesystem::path, commands::NativeError> export_destination(
    const std::filesystem::path& destination, const std::optional<std::filesystem::path>& log_directory);

std::expected<std::optional<std::string>, commands::NativeError> export_logs_to_file(
    const framework::AppHandle& app, DiagnosticsService service);

std::expected<std::vector<std::uint8_t>, commands::NativeError> feedback_log_bytes(DiagnosticsService service);

std::expected<void, commands::NativeError> open_diagnostic_log_directory(const framework::AppHandle& app,
                                                                         const DiagnosticsService& service);

// A file: URL for a local path, every byte outside the unreserved set and '/'
// percent-encoded.
std::string file_url(const std::filesystem::path& path);

}  // namespace folivox::diagnostics
