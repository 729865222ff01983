/*
 * Holds the SQL that creates the two kinds of database and runs it on an open connection. The
 * statements are two constant arrays, and schema_batch picks one of them by database kind as a
 * span that apply_schema walks in array order. That order matters: an index or an insert has to
 * come after the CREATE TABLE it builds on. None of the statements says IF NOT EXISTS, so a batch
 * is meant for an empty database; run on a file that already has the tables, it fails at the first
 * one and is rolled back.
 */
#include "storage/schema.h"

#include <array>
#include <string>

namespace folivox::storage {
namespace {

// Much of the catalog's consistency rests on these constraints rather than on C++ checks. The
// partial index on kind covers just the anonymous rows, so a second anonymous profile is refused
// while account profiles may be many. The CHECK on singleton limits catalog_state to one row,
// numbered 1. The length checks accept any text of 36 characters, so an id must already be in its
// canonical spelling when it is stored. The REFERENCES clauses take effect only on connections
// with foreign keys switched on, which SQLite leaves off by default.
constexpr std::array<std::string_view, 6> kCatalog = {
    R"sql(CREATE TABLE profiles (
  id TEXT PRIMARY KEY NOT NULL CHECK (length(id) = 36),
  kind TEXT NOT NULL CHECK (kind IN ('anonymous', 'account')),
  account_id TEXT,
  display_name TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_activated_at INTEGER NOT NULL,
  CHECK ((kind = 'anonymous' AND account_id IS NULL)
      OR (kind = 'account' AND account_id IS NOT NULL AND length(account_id) > 0))
))sql",
    R"sql(CREATE UNIQUE INDEX profiles_account_id_unique ON profiles (account_id) WHERE account_id IS NOT NULL)sql",
    R"sql(CREATE UNIQUE INDEX profiles_single_anonymous ON profiles (kind) WHERE kind = 'anonymous')sql",
    R"sql(CREATE TABLE catalog_state (
  singleton INTEGER PRIMARY KEY NOT NULL CHECK (singleton = 1),
  current_profile_id TEXT NOT NULL REFERENCES profiles (id),
  device_id TEXT NOT NULL CHECK (length(device_id) = 36),
  updated_at INTEGER NOT NULL
))sql",
    R"sql(CREATE TABLE app_settings (
  key TEXT PRIMARY KEY NOT NULL,
  value_json TEXT NOT NULL CHECK (json_valid(value_json)),
  updated_at INTEGER NOT NULL
))sql",
    R"sql(CREATE TABLE account_sessions (
  profile_id TEXT PRIMARY KEY NOT NULL REFERENCES profiles (id),
  auth_state TEXT NOT NULL CHECK (auth_state IN ('authenticated', 'offline', 'reauth_required', 'logged_out')),
  access_expires_at INTEGER,
  last_authenticated_at INTEGER,
  last_error_code TEXT,
  updated_at INTEGER NOT NULL
))sql",
};

// Books are deleted softly through deleted_at, and the unique index on sha256 covers live rows
// alone: with one row deleted at 5, a second row of the same hash and a NULL deleted_at is
// accepted, but a third live one is refused. The index on remote_book_id has no such limit, so a
// deleted book still holds its remote id. reading_percentage is a fraction: 0.42 is stored, 42 is
// refused. An added statement needs the array size raised with it; a size larger than the list
// would leave an empty statement at the end.
constexpr std::array<std::string_view, 26> kLibrary = {
    R"sql(CREATE TABLE books (
  local_book_id TEXT PRIMARY KEY NOT NULL CHECK (length(local_book_id) = 36),
  remote_book_id TEXT,
  title TEXT NOT NULL,
  format TEXT NOT NULL CHECK (format IN ('epub', 'pdf', 'txt')),
  original_extension TEXT NOT NULL,
  sha256 TEXT NOT NULL CHECK (length(sha256) = 64),
  md5 TEXT NOT NULL CHECK (length(md5) = 32),
  byte_length INTEGER NOT NULL CHECK (byte_length >= 0),
  file_relative_path TEXT,
  cover_relative_path TEXT,
  download_status TEXT NOT NULL DEFAULT 'local'
    CHECK (download_status IN ('local', 'remote', 'downloading', 'missing', 'failed')),
  remote_version INTEGER,
  created_at INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  deleted_at INTEGER,
  author TEXT,
  managed_extension TEXT,
  text_encoding TEXT,
  text_mapping_json TEXT CHECK (text_mapping_json IS NULL OR json_valid(text_mapping_json)),
  last_opened_at INTEGER,
  file_sync_policy TEXT NOT NULL DEFAULT 'auto' CHECK (file_sync_policy IN ('auto', 'local_only')),
  managed_sha256 TEXT CHECK (managed_sha256 IS NULL OR length(managed_sha256) = 64),
  managed_md5 TEXT CHECK (managed_md5 IS NULL OR length(managed_md5) = 32),
  managed_byte_length INTEGER CHECK (managed_byte_length IS NULL OR managed_byte_length >= 0)
))sql",
    R"sql(CREATE UNIQUE INDEX books_active_sha256_unique ON books (sha256) WHERE deleted_at IS NULL)sql",
    R"sql(CREATE UNIQUE INDEX books_remote_id_unique ON books (remote_book_id) WHERE remote_book_id IS NOT NULL)sql",
    R"sql(CREATE TABLE book_progress (
  local_book_id TEXT PRIMARY KEY NOT NULL REFERENCES books (local_book_id),
  locator_json TEXT NOT NULL CHECK (json_valid(locator_json)),
  reading_percentage REAL NOT NULL CHECK (reading_percentage >= 0 AND reading_percentage <= 1),
  remote_version INTEGER,
  modified_at INTEGER NOT NULL,
  deleted_at INTEGER
))sql",
    R"sql(CREATE TABLE settings (
  key TEXT PRIMARY KEY NOT NULL,
  value_json TEXT NOT NULL CHECK (json_valid(value_json)),
  updated_at INTEGER NOT NULL
))sql",
    R"sql(CREATE TABLE sync_outbox (
  mutation_id TEXT PRIMARY KEY NOT NULL CHECK (length(mutation_id) = 36),
  device_id TEXT NOT NULL CHECK (length(device_id) = 36),
  entity_type TEXT NOT NULL CHECK (entity_type IN ('book', 'progress', 'annotation', 'bookmark')),
  entity_id TEXT NOT NULL,
  operation TEXT NOT NULL CHECK (operation IN ('upsert', 'delete')),
  base_version INTEGER,
  modified_at INTEGER NOT NULL,
  payload_json TEXT NOT NULL CHECK (json_valid(payload_json)),
  retry_count INTEGER NOT NULL DEFAULT 0 CHECK (retry_count >= 0),
  next_attempt_at INTEGER,
  last_error_code TEXT,
  created_at INTEGER NOT NULL,
  dependency_local_book_id TEXT,
  wire_entity_id TEXT,
  dispatch_started_at INTEGER,
  last_error_message TEXT,
  last_request_id TEXT,
  blocked INTEGER NOT NULL DEFAULT 0 CHECK (blocked IN (0, 1))
))sql",
    R"sql(CREATE INDEX sync_outbox_next_attempt_idx ON sync_outbox (next_attempt_at, created_at))sql",
    R"sql(CREATE TABLE sync_cursors (
  domain TEXT PRIMARY KEY NOT NULL,
  cursor TEXT NOT NULL,
  server_time_offset_ms INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
))sql",
    R"sql(CREATE TABLE reading_marks (
  id TEXT PRIMARY KEY NOT NULL CHECK (length(id) = 36),
  local_book_id TEXT NOT NULL REFERENCES books (local_book_id),
  remote_id TEXT,
  remote_sync_id TEXT,
  kind TEXT NOT NULL CHECK (kind IN ('highlight', 'note', 'bookmark')),
  anchor_json TEXT NOT NULL CHECK (json_valid(anchor_json)),
  quote TEXT,
  content_before TEXT,
  content_after TEXT,
  note TEXT,
  chapter TEXT,
  style TEXT CHECK (style IS NULL OR style IN ('highlight', 'underline', 'squiggly')),
  color TEXT CHECK (color IS NULL OR color IN ('yellow', 'blue', 'green', 'violet')),
  remote_version INTEGER,
  created_at INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  deleted_at INTEGER
))sql",
    R"sql(CREATE INDEX reading_marks_book_position_idx ON reading_marks (local_book_id, kind, modified_at))sql",
    R"sql(CREATE UNIQUE INDEX reading_marks_remote_id_unique ON reading_marks (remote_id) WHERE remote_id IS NOT NULL)sql",
    R"sql(CREATE UNIQUE INDEX reading_marks_remote_sync_id_unique ON reading_marks (remote_sync_id)
  WHERE remote_sync_id IS NOT NULL)sql",
    R"sql(CREATE TABLE book_tts_state (
  local_book_id TEXT PRIMARY KEY NOT NULL REFERENCES books (local_book_id),
  anchor_json TEXT NOT NULL CHECK (json_valid(anchor_json)),
  modified_at INTEGER NOT NULL
))sql",
    R"sql(CREATE INDEX books_library_order_idx ON books (deleted_at, modified_at DESC, created_at DESC))sql",
    R"sql(CREATE INDEX books_recent_order_idx ON books (deleted_at, last_opened_at DESC))sql",
    R"sql(CREATE INDEX sync_outbox_entity_idx ON sync_outbox (entity_type, entity_id, dispatch_started_at, created_at))sql",
    R"sql(CREATE TABLE sync_entities (
  entity_type TEXT NOT NULL CHECK (entity_type IN ('book', 'progress', 'annotation', 'bookmark')),
  local_entity_id TEXT NOT NULL,
  remote_entity_id TEXT NOT NULL,
  version INTEGER NOT NULL CHECK (version > 0),
  modified_at INTEGER NOT NULL,
  operation TEXT NOT NULL CHECK (operation IN ('upsert', 'delete')),
  origin_device_id TEXT NOT NULL,
  snapshot_generation TEXT,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (entity_type, local_entity_id),
  UNIQUE (entity_type, remote_entity_id)
))sql",
    R"sql(CREATE INDEX sync_entities_snapshot_idx ON sync_entities (snapshot_generation, entity_type))sql",
    R"sql(CREATE TABLE sync_inbox (
  entity_type TEXT NOT NULL,
  remote_entity_id TEXT NOT NULL,
  remote_id TEXT,
  operation TEXT NOT NULL CHECK (operation IN ('upsert', 'delete')),
  version INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  origin_device_id TEXT NOT NULL,
  payload_json TEXT CHECK (payload_json IS NULL OR json_valid(payload_json)),
  snapshot_generation TEXT,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (entity_type, remote_entity_id, version)
))sql",
    R"sql(CREATE TABLE file_transfers (
  local_book_id TEXT PRIMARY KEY NOT NULL REFERENCES books (local_book_id),
  direction TEXT NOT NULL CHECK (direction IN ('upload', 'download')),
  status TEXT NOT NULL CHECK (status IN ('pending', 'transferring', 'paused', 'binding', 'failed', 'complete')),
  upload_id TEXT,
  file_id TEXT,
  chunk_size INTEGER,
  total_chunks INTEGER,
  completed_bytes INTEGER NOT NULL DEFAULT 0,
  total_bytes INTEGER NOT NULL DEFAULT 0,
  etag TEXT,
  bind_idempotency_key TEXT NOT NULL,
  retry_count INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER,
  last_error_code TEXT,
  last_error_message TEXT,
  last_request_id TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
))sql",
    R"sql(CREATE INDEX file_transfers_due_idx ON file_transfers (status, next_attempt_at, updated_at))sql",
    R"sql(CREATE TABLE sync_errors (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  local_book_id TEXT,
  code TEXT NOT NULL,
  message TEXT NOT NULL,
  request_id TEXT,
  retryable INTEGER NOT NULL CHECK (retryable IN (0, 1)),
  occurred_at INTEGER NOT NULL
))sql",
    R"sql(CREATE INDEX sync_errors_scope_idx ON sync_errors (local_book_id, occurred_at DESC))sql",
    R"sql(CREATE TABLE sync_runtime_state (
  singleton INTEGER PRIMARY KEY NOT NULL CHECK (singleton = 1),
  snapshot_generation TEXT,
  last_synced_at INTEGER,
  last_status TEXT,
  retry_count INTEGER NOT NULL DEFAULT 0 CHECK (retry_count >= 0),
  next_attempt_at INTEGER,
  blocked INTEGER NOT NULL DEFAULT 0 CHECK (blocked IN (0, 1)),
  last_error_code TEXT,
  last_error_message TEXT,
  updated_at INTEGER NOT NULL
))sql",
    R"sql(INSERT INTO sync_runtime_state (singleton, updated_at) VALUES (1, 0))sql",
    R"sql(CREATE TABLE web_sync_state (
  singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
  data_json TEXT NOT NULL CHECK (json_valid(data_json))
))sql",
};

}  // namespace

// The span points into a constant array with static storage, so callers may keep it without
// copying.
std::span<const std::string_view> catalog_schema() { return kCatalog; }
std::span<const std::string_view> library_schema() { return kLibrary; }

// Every kind other than Catalog gets the library batch, so a further DatabaseKind would need its
// own case here.
std::span<const std::string_view> schema_batch(DatabaseKind kind) {
  return kind == DatabaseKind::Catalog ? catalog_schema() : library_schema();
}

// Takes the batch and the version separately and does not check that they belong together; the
// caller has to pass a matching pair. The connection must not be inside a transaction already,
// because SQLite refuses a nested BEGIN. Errors are handed back as the engine's own, not yet
// turned into a NativeError as the functions with a plain Result do.
SqliteResult<void> apply_schema(Connection& connection, std::span<const std::string_view> batch, int version) {
  // DEFERRED takes no write lock at BEGIN. The lock is requested by the first statement that
  // writes, so a busy database shows up as an error of that statement and not of this line.
  auto transaction = Transaction::begin(connection, "BEGIN DEFERRED");
  if (!transaction) return std::unexpected(transaction.error());
  for (std::string_view statement : batch) {
    auto done = connection.exec(statement);
    // Leaving early is enough to undo the work: the transaction object goes out of scope
    // uncommitted, and the tables created so far go with it.
    if (!done) return done;
  }
  auto versioned = connection.exec("PRAGMA user_version = " + std::to_string(version));
  if (!versioned) return versioned;
  // The commit can fail as well, for example on a full disk, so its result is the answer of the
  // whole function.
  return transaction->commit();
}

}  // namespace folivox::storage
