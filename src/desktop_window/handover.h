// Book paths handed over by a second launch (internal to the area).
//
// These stand in for the file hand-over's own collect_instance_book_paths and
// open_external_files until the external-files area offers them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/framework.h"

namespace folivox::desktop_window::detail {

inline constexpr std::string_view kExternalFilesEvent = "folivox://external-files";

// The book paths of a second process's arguments (program first): options,
// links and unsupported extensions are dropped, relative paths joined to `cwd`.
std::vector<std::filesystem::path> collect_instance_book_paths(std::vector<std::string> argv, const std::string& cwd);

// Queues the paths as one batch of `source` (none for an empty list), then
// emits kExternalFilesEvent with null in every case.
void open_external_files(const framework::AppHandle& app, const std::vector<std::filesystem::path>& paths,
                         std::string_view source);

}  // namespace folivox::desktop_window::detail
