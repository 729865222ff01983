// The embedded front end: a read-only table of Brotli-compressed files made
// at build time (tools/asset-table), and the serving of the web view's own
// origin from it.
//
// Contract:
//  - An AssetTable is a view of static data; it owns nothing, never changes
//    and is safe to read from any thread. Keys are the files' paths below the
//    front-end folder with a leading "/" ("/index.html", "/locales/en.json"),
//    in the folder's own case.
//  - find() hashes the key and probes a slot table; it neither scans nor
//    allocates. read()/get() decompress one entry per call.
//  - hashes(page) is the global list (one "'sha256-...'" script hash per
//    .js/.mjs file) followed by the page's own inline-script hashes.
//  - serve() is a pure function of the table, the request path and the
//    options (the nonce source aside): path, path + ".html",
//    path + "/index.html", then "/index.html"; 404 only when that last one is
//    missing. HTML pages get the configured policy as a
//    "Content-Security-Policy" header: each nonce placeholder in the page is
//    replaced by a fresh random number that joins the matching directive
//    together with the page's hashes; directives listed as unmodified stay
//    exactly as configured.
//  - The program's front end is embedded(), linked from the generated
//    library folivox_assets_embedded. Other tables (test fixtures) come from
//    folivox_asset_table_library() in CMake under their own function name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"

namespace folivox::assets {

// FNV-1a, 64 bits: the key hash the build tool and the lookup share.
constexpr std::uint64_t key_hash(std::string_view key) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : key) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

enum class HashKind : std::uint8_t { kScript, kStyle };

struct CspHash {
  HashKind kind;
  std::string_view value;  // "'sha256-<base64>'"
};

struct EntryRecord {
  std::string_view key;
  std::uint64_t offset;           // into the blob
  std::uint32_t compressed_size;
  std::uint32_t size;             // decompressed
  std::uint32_t hashes_begin;     // the page's own hashes in the hash list
  std::uint32_t hashes_count;
};

enum class ReadError { kNotFound, kCorrupt };

class AssetTable {
 public:
  constexpr AssetTable() = default;
  // slots: a power-of-two table of entry index + 1 (0 = empty), probed
  // linearly from key_hash(key). hashes: the global list first
  // (global_count of them), then the per-page slices.
  constexpr AssetTable(const unsigned char* blob, std::size_t blob_size, std::span<const EntryRecord> entries,
                       std::span<const std::uint32_t> slots, std::span<const CspHash> hashes,
                       std::uint32_t global_count)
      : blob_(blob),
        blob_size_(blob_size),
        entries_(entries),
        slots_(slots),
        hashes_(hashes),
        global_count_(global_count) {}

  std::size_t size() const noexcept { return entries_.size(); }
  std::span<const EntryRecord> entries() const noexcept { return entries_; }  // sorted by key

  const EntryRecord* find(std::string_view key) const noexcept;
  std::span<const unsigned char> compressed(const EntryRecord& entry) const noexcept;

  std::expected<std::string, ReadError> read(const EntryRecord& entry) const;
  std::expected<std::string, ReadError> get(std::string_view key) const;

  std::span<const CspHash> global_hashes() const noexcept {
    return hashes_.first(global_count_ < hashes_.size() ? global_count_ : hashes_.size());
  }
  std::span<const CspHash> page_hashes(std::string_view page_key) const noexcept;
  std::vector<CspHash> hashes(std::string_view page_key) const;

 private:
  const unsigned char* blob_ = nullptr;
  std::size_t blob_size_ = 0;
  std::span<const EntryRecord> entries_;
  std::span<const std::uint32_t> slots_;
  std::span<const CspHash> hashes_;
  std::uint32_t global_count_ = 0;
};

// The program's front end (defined by the generated folivox_assets_embedded).
const AssetTable& embedded();

// Placeholders a page may carry where it wants a per-response nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__FOLIVOX_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__FOLIVOX_STYLE_NONCE__";

// The content type served for a key, chosen by its extension.
std::string_view content_type(std::string_view key) noexcept;

struct Request {
  // The URL's path, or the whole URL (its scheme and host are dropped); a
  // query or fragment is ignored.
  std::string_view path;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* header(std::string_view name) const;  // case-insensitive
};

struct ServeOptions {
  const config::CspPolicy* csp = nullptr;  // no header when null
  std::span<const std::string> unmodified_directives;
  // Makes one nonce; the default draws 64 bits from the OS generator.
  std::function<std::string()> make_nonce;
};

// Options from the configuration: its policy and its unmodified directives.
ServeOptions serve_options(const config::SecurityConfig& security);

Response serve(const AssetTable& table, const Request& request, const ServeOptions& options);

}  // namespace folivox::assets
