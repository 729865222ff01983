// asset-table: embeds a front-end folder into the program as a Brotli asset
// table. Usage: asset-table --input DIR --output-dir DIR --name NAME
#include <cstdio>
#include <string>
#include <string_view>

#include "table_builder.h"

// Returns 2 for wrong usage, 1 when building or writing the table fails, and 0 on success.
int main(int argc, char** argv) {
  std::string input, output, name;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the following argument and moves `i` past it. At the end of the list `i` stays put, so
    // the message below names the option that lacks its value.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    // Only the option that matches calls value(), so one argument is consumed at most. A repeated
    // option overwrites the earlier value.
    bool ok = (arg == "--input" && value(input)) || (arg == "--output-dir" && value(output)) ||
              (arg == "--name" && value(name));
    if (!ok) {
      std::fprintf(stderr, "asset-table: unexpected argument %s\n", argv[i]);
      return 2;
    }
  }
  // An option given as an empty string counts as missing.
  if (input.empty() || output.empty() || name.empty()) {
    std::fprintf(stderr, "usage: asset-table --input DIR --output-dir DIR --name NAME\n");
    return 2;
  }
  auto table = folivox::asset_table::build_table(input, name);
  if (!table) {
    std::fprintf(stderr, "asset-table: %s\n", table.error().c_str());
    return 1;
  }
  if (auto written = folivox::asset_table::write_table(*table, output, name); !written) {
    std::fprintf(stderr, "asset-table: %s\n", written.error().c_str());
    return 1;
  }
  std::printf("asset-table: %zu files, %zu bytes, %zu compressed -> %s/%s.bin\n", table->entries, table->raw_bytes,
              table->blob.size(), output.c_str(), name.c_str());
  return 0;
}
