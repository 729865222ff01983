#include "external_files/external_files.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <random>

namespace folivox::external_files {
namespace {

constexpr std::string_view kBookExtensions[] = {"md", "azw", "fb2", "cbz", "pdf", "txt", "epub", "mobi", "azw3", "docx"};

std::string new_token() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The OS generator through std::random_device; never a seeded PRNG.
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

// Invalid UTF-8 sequences become U+FFFD, one per maximal bad prefix.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto lead = static_cast<std::uint8_t>(in[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    bool ok = length > 0 && i + length <= in.size();
    if (ok && length > 1) {
      std::uint32_t cp = lead & (0xff >> (length + 1));
      for (std::size_t k = 1; k < length && ok; ++k) {
        auto next = static_cast<std::uint8_t>(in[i + k]);
        ok = (next & 0xc0) == 0x80;
        cp = (cp << 6) | (next & 0x3f);
      }
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = ok && cp >= kMin[length] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    }
    if (ok) {
      out.append(in.substr(i, length));
      i += length;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
      while (i < in.size() && (static_cast<std::uint8_t>(in[i]) & 0xc0) == 0x80) ++i;
    }
  }
  return out;
}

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
  extension.erase(0, 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view known : kBookExtensions) {
    if (extension == known) return true;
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

ExternalFile register_external_file(ExternalFiles& files, const std::filesystem::path& path) {
  ExternalFile file{new_token(), lossy_utf8(path.filename().native())};
  files.tokens.insert_or_assign(file.token, path);
  return file;
}

void enqueue_external_files(ExternalFiles& files, const std::vector<std::filesystem::path>& paths,
                            std::string_view source) {
  if (paths.empty()) return;
  std::lock_guard lock(files.mutex);
  ExternalFileBatch batch{std::string(source), {}};
  batch.files.reserve(paths.size());
  for (const auto& path : paths) batch.files.push_back(register_external_file(files, path));
  files.queue.push_back(std::move(batch));
}

}  // namespace folivox::external_files
