/*
 * Finds files in a static table by key and decompresses them on request. A key is hashed to a
 * slot, the slot leads to an entry record, and the record's offset and sizes select a Brotli
 * stream in the blob, which is decoded in one call into a string of known size. Slot numbers, blob
 * offsets and hash ranges are checked before use. The table itself never changes; the one thing
 * kept between calls is a decoder buffer per thread.
 */
#include "assets/assets.h"

#include <brotli/decode.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace folivox::assets {
namespace {

// The decoder's ring buffer is as large as the file (up to its window).
// Handing it back to malloc after every request makes glibc trim the heap
// and fault the pages in again on the next one, which costs more than the
// decoding itself; each thread keeps its largest block instead.
constexpr std::size_t kHeader = 16;  // keeps malloc's 16-byte alignment
constexpr std::size_t kCacheFrom = 64 * 1024;
constexpr std::size_t kCacheUpTo = (std::size_t{4} << 20) + 64 * 1024;

struct CachedBlock {
  unsigned char* base = nullptr;
  std::size_t size = 0;
  ~CachedBlock() { std::free(base); }
};

thread_local CachedBlock cached_block;

void* decoder_alloc(void*, std::size_t size) {
  // The header keeps the block's full size when a smaller one is asked for, so a 1 MiB block lent
  // for 100 KiB still comes back to decoder_free as 1 MiB.
  if (size >= kCacheFrom && cached_block.base != nullptr && cached_block.size >= size) {
    unsigned char* base = std::exchange(cached_block.base, nullptr);
    return base + kHeader;
  }
  auto* base = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (base == nullptr) return nullptr;
  *reinterpret_cast<std::size_t*>(base) = size;
  return base + kHeader;
}

void decoder_free(void*, void* address) {
  if (address == nullptr) return;
  unsigned char* base = static_cast<unsigned char*>(address) - kHeader;
  std::size_t size = *reinterpret_cast<std::size_t*>(base);
  // The size in cached_block is stale while base is null, so base is tested first. Blocks above 4
  // MiB + 64 KiB go back to malloc, which bounds what an idle thread holds.
  if (size >= kCacheFrom && size <= kCacheUpTo && (cached_block.base == nullptr || cached_block.size < size)) {
    std::free(cached_block.base);
    cached_block.base = base;
    cached_block.size = size;
    return;
  }
  std::free(base);
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

const EntryRecord* AssetTable::find(std::string_view key) const noexcept {
  if (slots_.empty()) return nullptr;
  // Needs a power-of-two slot count: with 8 slots the mask is 7, and the probe after slot 7 is
  // slot 0.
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
  // Subtracting after the first test avoids a sum that could overflow: offset 2 and length 9 in a
  // 4-byte blob fail because 9 > 4 - 2.
  if (entry.offset > blob_size_ || entry.compressed_size > blob_size_ - entry.offset) return {};
  return {blob_ + entry.offset, entry.compressed_size};
}

std::expected<std::string, ReadError> AssetTable::read(const EntryRecord& entry) const {
  std::span<const unsigned char> input = compressed(entry);
  // A bad range comes back from compressed() as an empty span and fails the size test. The second
  // test catches a record whose own compressed size is 0, as even an empty file has a Brotli
  // stream of at least one byte.
  if (input.size() != entry.compressed_size || input.empty()) return std::unexpected(ReadError::kCorrupt);
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(decoder_alloc, decoder_free, nullptr));
  if (!decoder) return std::unexpected(ReadError::kCorrupt);
  std::string output;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_ERROR;
  std::size_t produced = 0;
  // The decoder writes every byte of the buffer, so it needs no zeroing.
  output.resize_and_overwrite(entry.size, [&](char* buffer, std::size_t capacity) {
    const std::uint8_t* next_in = input.data();
    std::size_t available_in = input.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    std::size_t available_out = capacity;
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    produced = capacity - available_out;
    // Anything but a full, clean stream leaves a short or empty result.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::size_t{0};
    return produced;
  });
  // A recorded size that is too small leaves the decoder asking for more output; one that is too
  // large ends in success with fewer bytes produced.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || produced != entry.size || output.size() != entry.size) {
    return std::unexpected(ReadError::kCorrupt);
  }
  return output;
}

std::expected<std::string, ReadError> AssetTable::get(std::string_view key) const {
  const EntryRecord* entry = find(key);
  if (entry == nullptr) return std::unexpected(ReadError::kNotFound);
  return read(*entry);
}

std::span<const CspHash> AssetTable::page_hashes(std::string_view page_key) const noexcept {
  const EntryRecord* entry = find(page_key);
  // hashes_begin counts from the start of the whole list, global hashes included.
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
