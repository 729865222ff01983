/*
 * Checks the table built from the fixture folder against the folder itself, read from disk at run
 * time. The expected contents and script hashes are computed here, with plain file reads and
 * OpenSSL, so they do not depend on the code under test. Small hand-made tables cover what a good
 * build does not contain: records that point outside the blob or carry wrong sizes.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assets/assets.h"

namespace folivox::assets {
// Declared outside the unnamed namespace, since the function is defined in another translation
// unit and needs external linkage.
const AssetTable& fixture();

namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string csp_hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // A SHA-256 digest has 32 bytes, which Base64 turns into 44 characters plus the closing NUL, so
  // 64 bytes are enough.
  unsigned char encoded[64];
  int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(written)) + "'";
}

// Key -> contents of every file of the fixture folder, read from disk.
std::map<std::string, std::string> fixture_files() {
  std::map<std::string, std::string> files;
  const fs::path root = FOLIVOX_ASSET_FIXTURE_DIR;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The map sorts by key, the order the table's entries must have, so the two can be walked side
    // by side.
    if (entry.is_regular_file()) files["/" + entry.path().lexically_relative(root).generic_string()] = slurp(entry.path());
  }
  return files;
}

TEST(AssetTableTest, HoldsEveryFileOfTheFolderDecompressible) {
  const AssetTable& table = fixture();
  const auto files = fixture_files();
  // Fatal on purpose: with fewer files than entries the iterator below would run past the end of
  // the map.
  ASSERT_EQ(table.size(), files.size());
  auto file = files.begin();
  for (const EntryRecord& entry : table.entries()) {
    EXPECT_EQ(entry.key, file->first);  // sorted by key
    // Compares addresses: find() must lead to the table's own record, not to an equal one.
    ASSERT_EQ(table.find(entry.key), &entry);
    auto bytes = table.get(entry.key);
    ASSERT_TRUE(bytes.has_value()) << entry.key;
    EXPECT_EQ(*bytes, file->second) << entry.key;
    EXPECT_EQ(entry.size, file->second.size());
    ++file;
  }
  EXPECT_TRUE(table.find("/notes file.txt"));
  EXPECT_TRUE(table.get("/empty.txt").has_value());
  // The fallback "x" tells a failed read from a file that is really empty.
  EXPECT_EQ(table.get("/empty.txt").value_or("x"), "");
}

TEST(AssetTableTest, MissingKeysAreNotFound) {
  const AssetTable& table = fixture();
  for (std::string_view key : {"", "/", "index.html", "/INDEX.HTML", "/index.htm", "/assets", "/nope.js"}) {
    EXPECT_EQ(table.find(key), nullptr) << key;
    auto got = table.get(key);
    ASSERT_FALSE(got.has_value()) << key;
    EXPECT_EQ(got.error(), ReadError::kNotFound) << key;
  }
  // A default table has no slots, so find() returns before probing, and with no global hashes the
  // list for a page is empty too.
  AssetTable empty;
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  EXPECT_TRUE(empty.hashes("/index.html").empty());
}

TEST(AssetTableTest, DamagedEntryIsReportedNotServed) {
  static constexpr unsigned char kBlob[] = {0xff, 0xff, 0xff, 0xff};
  // The first record lies within the blob and fails in the decoder; the second asks for 9 bytes at
  // offset 2 of 4 and is refused before decoding.
  static constexpr EntryRecord kEntries[] = {{"/index.html", 0, 4, 10, 0, 0}, {"/past.js", 2, 9, 1, 0, 0}};
  // The slots can stay empty because read() takes the record itself and does not look up its key.
  static constexpr std::uint32_t kSlots[] = {0, 0, 0, 0};
  AssetTable table(kBlob, sizeof kBlob, kEntries, kSlots, {}, 0);
  for (const EntryRecord& entry : kEntries) {
    auto got = table.read(entry);
    ASSERT_FALSE(got.has_value()) << entry.key;
    EXPECT_EQ(got.error(), ReadError::kCorrupt) << entry.key;
  }

  // A good stream read with the wrong sizes: truncated, or longer or
  // shorter than its entry says.
  const EntryRecord& good = *fixture().find("/index.html");
  std::span<const unsigned char> bytes = fixture().compressed(good);
  const EntryRecord wrong[] = {
      {"/a", 0, good.compressed_size - 1, good.size, 0, 0},
      {"/b", 0, good.compressed_size, good.size - 1, 0, 0},
      {"/c", 0, good.compressed_size, good.size + 1, 0, 0},
  };
  AssetTable copy(bytes.data(), bytes.size(), wrong, kSlots, {}, 0);
  for (const EntryRecord& entry : wrong) {
    auto got = copy.read(entry);
    ASSERT_FALSE(got.has_value()) << entry.key;
    EXPECT_EQ(got.error(), ReadError::kCorrupt) << entry.key;
  }
  // This record is not among the table's entries; read() uses just its offset and sizes, so the
  // same bytes with the right sizes must decode. That shows the three failures above came from the
  // sizes.
  const EntryRecord right = {"/d", 0, good.compressed_size, good.size, 0, 0};
  EXPECT_EQ(copy.read(right).value_or(""), *fixture().get("/index.html"));
}

TEST(AssetTableTest, ScriptHashesGlobalAndPerPage) {
  const AssetTable& table = fixture();
  const auto files = fixture_files();
  std::vector<std::string> expected_global;
  for (const auto& [key, data] : files) {
    if (key.ends_with(".js") || key.ends_with(".mjs")) expected_global.push_back(csp_hash(data));
  }
  // Makes sure that the comparison below is not between two empty lists.
  ASSERT_EQ(expected_global.size(), 4u);
  std::vector<std::string> global;
  for (const CspHash& hash : table.global_hashes()) {
    EXPECT_EQ(hash.kind, HashKind::kScript);
    // 8 characters for the opening quote and "sha256-", 44 of Base64 and the closing quote make
    // 53.
    EXPECT_EQ(hash.value.size(), 53u);
    global.emplace_back(hash.value);
  }
  EXPECT_EQ(global, expected_global);

  EXPECT_TRUE(table.page_hashes("/index.html").empty());
  EXPECT_EQ(table.hashes("/index.html").size(), 4u);
  // An unknown page has no hashes of its own but still gets the 4 global ones.
  EXPECT_EQ(table.hashes("/not-a-page.html").size(), 4u);

  auto demo = table.page_hashes("/iconfont/demo_index.html");
  ASSERT_EQ(demo.size(), 1u);
  // The hash covers the exact text between the tags, line breaks and indentation included.
  EXPECT_EQ(demo[0].value, csp_hash("\n    document.documentElement.className = 'js';\n  "));
  auto all = table.hashes("/iconfont/demo_index.html");
  // The 4 global hashes come first and the page's own one last.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all.back().value, demo[0].value);

  auto nonce = table.page_hashes("/nonce.html");
  ASSERT_EQ(nonce.size(), 1u);
  EXPECT_EQ(nonce[0].value, csp_hash("window.first = 1;"));
}

}  // namespace
}  // namespace folivox::assets
