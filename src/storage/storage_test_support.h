// Helpers shared by the store's tests: a fresh data root per test, direct
// SQL on the files, and fixtures built on the spot (never committed files).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "storage/sqlite.h"
#include "storage/storage.h"
#include "support/temp_dir.h"

namespace folivox::storage::test {

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty has to check existence itself.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parent directories come first because an ofstream creates the file but not its directory;
// existing content is truncated.
inline void write_file(const std::filesystem::path& path, std::string_view content = "x") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A plain connection for checking and planting rows; foreign keys on, as in
// the program.
inline Connection raw(const std::filesystem::path& path) {
  // The flags leave out SQLite's create flag, so a wrong path fails here instead of leaving a new
  // empty database behind.
  auto connection = Connection::open(path, 0x00000002 /* SQLITE_OPEN_READWRITE */);
  EXPECT_TRUE(connection.has_value()) << path;
  // EXPECT_TRUE records the failure but does not stop, so the caller still needs a Connection
  // object to go on with.
  if (!connection) return Connection();
  (void)connection->exec("PRAGMA foreign_keys = 1");
  (void)connection->busy_timeout(5000);
  return std::move(*connection);
}

// ASSERT_TRUE leaves only this function on failure; the calling test carries on with its next
// statement.
inline void exec(const std::filesystem::path& path, std::string_view sql) {
  auto connection = raw(path);
  auto done = connection.exec(sql);
  ASSERT_TRUE(done.has_value()) << done.error().message << " in: " << sql;
}

// A failed query records a test failure and then answers -1.
inline std::int64_t query_int(const std::filesystem::path& path, std::string_view sql) {
  auto connection = raw(path);
  auto value = connection.query_int64(sql);
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().message) << " in: " << sql;
  return value.value_or(-1);
}

inline std::string query_text(const std::filesystem::path& path, std::string_view sql) {
  auto connection = raw(path);
  auto value = connection.query_text(sql);
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().message) << " in: " << sql;
  return value && *value ? **value : std::string("<none>");
}

// The arguments are pasted between single quotes without escaping, so they must not contain a
// quote themselves.
inline std::string book_insert(std::string_view id, std::string_view sha256, bool deleted = false) {
  std::string sql =
      "INSERT INTO books (local_book_id, title, format, original_extension, sha256, md5, byte_length, "
      "created_at, modified_at, deleted_at) VALUES ('";
  sql += id;
  sql += "', 'A title', 'epub', 'epub', '";
  sql += sha256;
  sql += "', '" + std::string(32, 'b') + "', 10, 1, 1, ";
  sql += deleted ? "5" : "NULL";
  sql += ")";
  return sql;
}

inline std::string sha(char c) { return std::string(64, c); }

// Overwrites the b-tree header of the file's last page so that
// "PRAGMA quick_check(1)" reports it, while page 1 (header, version, schema
// root) stays readable.
inline void corrupt_last_page(const std::filesystem::path& path) {
  const std::int64_t page_size = query_int(path, "PRAGMA page_size");
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  // More than three pages ensures that the last page is not page 1, which has to stay readable.
  ASSERT_GT(size / page_size, 3) << "the fixture needs a few pages";
  // Opening for both input and output keeps the existing bytes; output alone would truncate the
  // database.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  // With 4096-byte pages and a 20480-byte file this seeks to 16384, the start of the fifth page.
  file.seekp(size - page_size);
  const std::string garbage = "\x0d" + std::string(40, '\xff');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

class StoreTest : public ::testing::Test {
 protected:
  std::filesystem::path root() const { return temp_.path() / "data"; }
  std::filesystem::path catalog() const { return root() / "catalog.sqlite3"; }

  // A new process's view of the same data root.
  StorageState& restart() {
    // The new state is built before the assignment destroys the old one, and references from
    // earlier state() calls dangle afterwards.
    state_ = std::make_unique<StorageState>(root());
    return *state_;
  }
  StorageState& state() {
    if (!state_) restart();
    return *state_;
  }

  StorageStatus init() {
    auto status = initialize_storage(state());
    EXPECT_TRUE(status.has_value()) << (status ? "" : status.error().message);
    return status.value_or(StorageStatus{});
  }

  // Initialisation has to run first, since the current profile's id comes from its status.
  ProfilePaths current_paths() {
    auto status = init();
    auto paths = profile_paths(root(), status.current_profile.id);
    EXPECT_TRUE(paths.has_value());
    return paths.value_or(ProfilePaths{});
  }

  std::string session_flag() {
    return query_text(catalog(), "SELECT value_json FROM app_settings WHERE key = 'runtime.sessionRunning'");
  }

  // Declared before state_, so the state is destroyed while its directory still exists.
  folivox::testing::TempDir temp_;
  std::unique_ptr<StorageState> state_;
};

}  // namespace folivox::storage::test
