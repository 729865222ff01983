/*
 * Judges which addresses the page may save, reduces a suggested name to a bare file name and
 * numbers it until it is free in the target directory.
 */
#include "framework/downloads.h"

#include <system_error>

#include "framework/basics.h"

namespace folivox::framework {

bool page_download_allowed(std::string_view uri) {
  if (uri.starts_with("data:")) return true;
  // The closing slash matters: without it a longer host such as "localhost.example" would match
  // too.
  const std::string blob = "blob:" + std::string(kAppScheme) + "://localhost/";
  return uri.starts_with(blob);
}

std::string safe_download_name(std::string_view suggested) {
  // Either separator counts, so "../../.bashrc" becomes ".bashrc" here and "bashrc" after the
  // trimming below.
  const auto slash = suggested.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
  std::string cleaned;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    cleaned.push_back(c);
  }
  while (!cleaned.empty() && (cleaned.front() == '.' || cleaned.front() == ' ')) cleaned.erase(cleaned.begin());
  while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
  return cleaned.empty() ? "download" : cleaned;
}

std::filesystem::path unique_download_path(const std::filesystem::path& dir, std::string_view name) {
  const std::string file = safe_download_name(name);
  std::error_code error;
  std::filesystem::path candidate = dir / file;
  // symlink_status does not follow links, so a dangling link counts as taken.
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
  const auto dot = file.find_last_of('.');
  // Only the last dot splits: "a.tar.gz" becomes "a.tar (1).gz".
  const std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? "" : file.substr(dot);
  for (int n = 1;; ++n) {
    candidate = dir / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
  }
}

}  // namespace folivox::framework
