#include "external_files/external_files.h"

#include <utility>

#include "base/random.h"
#include "base/text.h"

namespace folivox::external_files {
namespace {

constexpr std::string_view kBookExtensions[] = {"md", "azw", "fb2", "cbz", "pdf", "txt", "epub", "mobi", "azw3", "docx"};

}  // namespace

void to_json(nlohmann::ordered_json& out, const ExternalFile& file) {
  out = nlohmann::ordered_json::object();
  out["token"] = file.token;
  out["name"] = file.name;
}

void to_json(nlohmann::ordered_json& out, const ExternalFileBatch& batch) {
  out = nlohmann::ordered_json::object();
  out["source"] = batch.source;
  out["files"] = batch.files;
}

bool is_supported_book_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (extension.size() < 2) return false;
  const std::string_view name = std::string_view(extension).substr(1);
  for (std::string_view known : kBookExtensions) {
    if (base::ascii_iequal(name, known)) return true;
  }
  return false;
}

std::optional<std::string> next_launch_book_arg(std::span<const std::string> args, std::size_t& position) {
  if (position == 0 && !args.empty()) position = 1;
  while (position < args.size()) {
    const std::string& arg = args[position++];
    if (arg.starts_with('-') || arg.find("://") != std::string::npos) continue;
    if (is_supported_book_extension(arg)) return arg;
  }
  return std::nullopt;
}

std::optional<ExternalFile> register_external_file(ExternalFiles& files, const std::filesystem::path& path) {
  auto token = base::new_uuid_v4();
  if (!token) return std::nullopt;
  ExternalFile file{std::move(*token), base::to_valid_utf8(path.filename().native())};
  files.tokens.insert_or_assign(file.token, path);
  return file;
}

void enqueue_external_files(ExternalFiles& files, const std::vector<std::filesystem::path>& paths,
                            std::string_view source) {
  if (paths.empty()) return;
  std::lock_guard lock(files.mutex);
  ExternalFileBatch batch{std::string(source), {}};
  batch.files.reserve(paths.size());
  for (const auto& path : paths) {
    if (auto file = register_external_file(files, path)) batch.files.push_back(std::move(*file));
  }
  if (!batch.files.empty()) files.queue.push_back(std::move(batch));
}

}  // namespace folivox::external_files
