// Downloads the page starts itself (a `blob:` or `data:` address of the app
// origin, such as a saved QR code): where they go and what they are called.
// Any other download is refused. Both backends use these rules.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace folivox::framework {

// The page's own blob: or data: address; nothing fetched from elsewhere.
bool page_download_allowed(std::string_view uri);

// The suggested name as a plain file name ("download" when nothing is left).
std::string safe_download_name(std::string_view suggested);

// `dir`/`name`, or "name (1).ext", "name (2).ext", ... when taken: a
// download never replaces a file.
std::filesystem::path unique_download_path(const std::filesystem::path& dir, std::string_view name);

}  // namespace folivox::framework
