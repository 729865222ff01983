// Turns a front-end folder into the three files of an embedded asset table:
// NAME.bin (every file Brotli-compressed, concatenated in key order), and
// NAME.cpp (the index: keys, offsets, sizes, slot table and script hashes,
// plus an .incbin of NAME.bin, found through the assembler's -I path).
// The output depends only on the folder's contents: keys sorted by bytes,
// one fixed Brotli quality and window, no time stamps or absolute paths.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace folivox::asset_table {

struct TableFiles {
  std::string blob;    // NAME.bin
  std::string source;  // NAME.cpp
  std::size_t entries = 0;
  std::size_t raw_bytes = 0;
};

// `name` becomes the accessor folivox::assets::NAME() and part of the
// blob's symbol; it must be a C identifier.
std::expected<TableFiles, std::string> build_table(const std::filesystem::path& folder, const std::string& name);

// Writes NAME.bin and NAME.cpp into `out_dir`, each through a temporary file
// and a rename.
std::expected<void, std::string> write_table(const TableFiles& files, const std::filesystem::path& out_dir,
                                             const std::string& name);

}  // namespace folivox::asset_table
