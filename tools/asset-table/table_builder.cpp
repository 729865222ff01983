#include "table_builder.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

#include "assets/assets.h"
#include "base/text.h"
#include "inline_scripts.h"

namespace folivox::asset_table {
namespace fs = std::filesystem;
namespace {

constexpr int kBrotliQuality = 11;
constexpr int kBrotliWindow = 22;

struct File {
  std::string key;
  fs::path path;
  std::string data;
  std::string compressed;
  std::vector<std::string> page_hashes;
  std::string error;
};

std::string lower_extension(const std::string& key) {
  std::size_t slash = key.rfind('/');
  std::size_t dot = key.rfind('.');
  if (dot == std::string::npos || dot < slash + 2) return {};
  return base::ascii_lower(std::string_view(key).substr(dot + 1));
}

bool is_identifier(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string sha256_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(written)) + "'";
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return data;
}

std::expected<std::string, std::string> compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  if (out.empty()) out.resize(16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(kBrotliQuality, kBrotliWindow, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::unexpected(std::string("Brotli compression failed"));
  }
  out.resize(size);
  return out;
}

// Octal escapes are at most three digits, so no following character can
// extend them.
std::string string_literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  out += "\"";
  return out;
}

void compress_all(std::vector<File>& files) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      File& file = files[i];
      auto data = read_file(file.path);
      if (!data) {
        file.error = data.error();
        continue;
      }
      file.data = std::move(*data);
      auto packed = compress(file.data);
      if (!packed) {
        file.error = packed.error() + " for " + file.path.string();
        continue;
      }
      file.compressed = std::move(*packed);
    }
  };
  unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, std::max<std::size_t>(files.size(), 1)));
  std::vector<std::jthread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
}

}  // namespace

std::expected<TableFiles, std::string> build_table(const fs::path& folder, const std::string& name) {
  if (!is_identifier(name)) return std::unexpected("table name \"" + name + "\" is not an identifier");
  std::error_code error;
  if (!fs::exists(folder, error)) {
    return std::unexpected("the front-end folder " + folder.string() +
                           " does not exist; build the front end first (npm run build writes dist/) or "
                           "point FOLIVOX_ASSET_DIR at a built front end");
  }
  if (!fs::is_directory(folder, error)) {
    return std::unexpected("the front-end folder " + folder.string() + " is not a folder");
  }

  std::vector<File> files;
  fs::recursive_directory_iterator it(folder, error), end;
  if (error) return std::unexpected("cannot list " + folder.string() + ": " + error.message());
  for (; it != end; it.increment(error)) {
    if (error) return std::unexpected("cannot list " + folder.string() + ": " + error.message());
    if (!it->is_regular_file(error)) continue;
    File file;
    file.path = it->path();
    file.key = "/" + it->path().lexically_relative(folder).generic_string();
    files.push_back(std::move(file));
  }
  if (error) return std::unexpected("cannot list " + folder.string() + ": " + error.message());
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  if (files.size() >= 0xffffffffu) return std::unexpected(std::string("too many files"));

  compress_all(files);
  for (const File& file : files) {
    if (!file.error.empty()) return std::unexpected(file.error);
    if (file.data.size() > 0xffffffffu || file.compressed.size() > 0xffffffffu) {
      return std::unexpected(file.path.string() + " is too large to embed");
    }
  }

  // Global script hashes, then each page's inline-script hashes.
  std::vector<std::string> global;
  for (File& file : files) {
    std::string ext = lower_extension(file.key);
    if (ext == "js" || ext == "mjs") global.push_back(sha256_source(file.data));
    if (ext == "html" || ext == "htm") {
      for (std::string_view body : inline_script_bodies(file.data)) file.page_hashes.push_back(sha256_source(body));
    }
  }

  std::size_t slot_count = 1;
  while (slot_count < files.size() * 2) slot_count *= 2;
  std::vector<std::uint32_t> slots(slot_count, 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::size_t at = static_cast<std::size_t>(assets::key_hash(files[i].key)) & (slot_count - 1);
    while (slots[at] != 0) at = (at + 1) & (slot_count - 1);
    slots[at] = static_cast<std::uint32_t>(i + 1);
  }

  TableFiles out;
  out.entries = files.size();
  std::string index;
  std::size_t hash_cursor = global.size();
  for (const File& file : files) {
    index += "    {" + string_literal(file.key) + ", " + std::to_string(out.blob.size()) + "u, " +
             std::to_string(file.compressed.size()) + "u, " + std::to_string(file.data.size()) + "u, " +
             std::to_string(file.page_hashes.empty() ? 0 : hash_cursor) + "u, " +
             std::to_string(file.page_hashes.size()) + "u},\n";
    hash_cursor += file.page_hashes.size();
    out.blob += file.compressed;
    out.raw_bytes += file.data.size();
  }

  std::string hashes;
  for (const std::string& hash : global) hashes += "    {HashKind::kScript, " + string_literal(hash) + "},\n";
  for (const File& file : files) {
    for (const std::string& hash : file.page_hashes) {
      hashes += "    {HashKind::kScript, " + string_literal(hash) + "},\n";
    }
  }

  std::string slot_text;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slot_text += (i % 16 == 0 ? "    " : " ") + std::to_string(slots[i]) + "u,";
    if (i % 16 == 15 || i + 1 == slots.size()) slot_text += "\n";
  }

  const std::string symbol = "folivox_asset_blob_" + name;
  std::string& src = out.source;
  src += "// Generated by tools/asset-table; do not edit.\n";
  src += "#include <cstdint>\n#include <span>\n\n#include \"assets/assets.h\"\n\n";
  src += "asm(R\"(\n";
  src += "  .section .rodata." + symbol + ",\"a\",@progbits\n";
  src += "  .balign 16\n";
  src += "  .globl " + symbol + "\n";
  src += "  .hidden " + symbol + "\n";
  src += "  .type " + symbol + ", @object\n";
  src += symbol + ":\n";
  src += "  .incbin \"" + name + ".bin\"\n";
  src += "  .size " + symbol + ", . - " + symbol + "\n";
  src += "  .previous\n";
  src += ")\");\n\n";
  src += "extern \"C\" const unsigned char " + symbol + "[];\n\n";
  src += "namespace {\n\n";
  src += "using folivox::assets::CspHash;\nusing folivox::assets::EntryRecord;\nusing folivox::assets::HashKind;\n\n";
  src += "constexpr std::size_t kBlobSize = " + std::to_string(out.blob.size()) + "u;\n";
  src += "constexpr std::uint32_t kGlobalHashes = " + std::to_string(global.size()) + "u;\n\n";
  if (files.empty()) {
    src += "constexpr std::span<const EntryRecord> kEntries;\n";
  } else {
    src += "constexpr EntryRecord kEntries[] = {\n" + index + "};\n";
  }
  src += "\nconstexpr std::uint32_t kSlots[] = {\n" + slot_text + "};\n\n";
  if (hash_cursor == 0) {
    src += "constexpr std::span<const CspHash> kHashes;\n";
  } else {
    src += "constexpr CspHash kHashes[] = {\n" + hashes + "};\n";
  }
  src += "\n}  // namespace\n\n";
  src += "namespace folivox::assets {\n\n";
  src += "const AssetTable& " + name + "() {\n";
  src += "  static constexpr AssetTable table(" + symbol + ", kBlobSize, kEntries, kSlots, kHashes, kGlobalHashes);\n";
  src += "  return table;\n";
  src += "}\n\n";
  src += "}  // namespace folivox::assets\n";
  return out;
}

std::expected<void, std::string> write_table(const TableFiles& files, const fs::path& out_dir,
                                             const std::string& name) {
  std::error_code error;
  fs::create_directories(out_dir, error);
  if (error) return std::unexpected("cannot create " + out_dir.string() + ": " + error.message());
  auto write = [&](const std::string& file_name, const std::string& data) -> std::expected<void, std::string> {
    fs::path target = out_dir / file_name;
    fs::path temp = out_dir / (file_name + ".tmp");
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
      out.close();
      if (!out) {
        fs::remove(temp, error);
        return std::unexpected("cannot write " + temp.string());
      }
    }
    fs::rename(temp, target, error);
    if (error) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return std::unexpected("cannot replace " + target.string() + ": " + error.message());
    }
    return {};
  };
  // The blob first: the index refers to it.
  if (auto done = write(name + ".bin", files.blob); !done) return done;
  return write(name + ".cpp", files.source);
}

}  // namespace folivox::asset_table
