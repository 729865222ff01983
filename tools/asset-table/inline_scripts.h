// Finds the inline scripts of an HTML page, whose bodies the page's
// content-security hashes cover. Script elements with a src attribute and
// empty ones are skipped, as are scripts inside comments.
#pragma once

#include <string_view>
#include <vector>

namespace folivox::asset_table {

std::vector<std::string_view> inline_script_bodies(std::string_view html);

}  // namespace folivox::asset_table
