// The two stored schemas and their creation.
//
// Contract:
//  - A batch is the list of statements that creates one kind's schema, in
//    their fixed order; the catalog's creates no rows, the library's inserts
//    the one sync_runtime_state row.
//  - apply_schema runs a batch and sets user_version in one deferred
//    transaction; any failure rolls everything back (version stays 0, no
//    table is left) and answers the engine's error.
#pragma once

#include <span>
#include <string_view>

#include "storage/sqlite.h"
#include "storage/storage.h"

namespace folivox::storage {

std::span<const std::string_view> catalog_schema();
std::span<const std::string_view> library_schema();
std::span<const std::string_view> schema_batch(DatabaseKind kind);

SqliteResult<void> apply_schema(Connection& connection, std::span<const std::string_view> batch, int version);

}  // namespace folivox::storage
