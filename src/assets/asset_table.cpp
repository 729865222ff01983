#include "assets/assets.h"

#include <brotli/decode.h>

namespace folivox::assets {

const EntryRecord* AssetTable::find(std::string_view key) const noexcept {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>(key_hash(key)) & mask;
  for (std::size_t probes = 0; probes < slots_.size(); ++probes) {
    std::uint32_t slot = slots_[at];
    if (slot == 0 || slot > entries_.size()) return nullptr;
    const EntryRecord& entry = entries_[slot - 1];
    if (entry.key == key) return &entry;
    at = (at + 1) & mask;
  }
  return nullptr;
}

std::span<const unsigned char> AssetTable::compressed(const EntryRecord& entry) const noexcept {
  if (entry.offset > blob_size_ || entry.compressed_size > blob_size_ - entry.offset) return {};
  return {blob_ + entry.offset, entry.compressed_size};
}

std::expected<std::string, ReadError> AssetTable::read(const EntryRecord& entry) const {
  std::span<const unsigned char> input = compressed(entry);
  if (input.size() != entry.compressed_size || input.empty()) return std::unexpected(ReadError::kCorrupt);
  std::string output(entry.size, '\0');
  std::size_t decoded = output.size();
  BrotliDecoderResult result = BrotliDecoderDecompress(input.size(), input.data(), &decoded,
                                                       reinterpret_cast<std::uint8_t*>(output.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) return std::unexpected(ReadError::kCorrupt);
  return output;
}

std::expected<std::string, ReadError> AssetTable::get(std::string_view key) const {
  const EntryRecord* entry = find(key);
  if (entry == nullptr) return std::unexpected(ReadError::kNotFound);
  return read(*entry);
}

std::span<const CspHash> AssetTable::page_hashes(std::string_view page_key) const noexcept {
  const EntryRecord* entry = find(page_key);
  if (entry == nullptr || entry->hashes_begin > hashes_.size() ||
      entry->hashes_count > hashes_.size() - entry->hashes_begin) {
    return {};
  }
  return hashes_.subspan(entry->hashes_begin, entry->hashes_count);
}

std::vector<CspHash> AssetTable::hashes(std::string_view page_key) const {
  std::span<const CspHash> global = global_hashes();
  std::span<const CspHash> page = page_hashes(page_key);
  std::vector<CspHash> all(global.begin(), global.end());
  all.insert(all.end(), page.begin(), page.end());
  return all;
}

}  // namespace folivox::assets
