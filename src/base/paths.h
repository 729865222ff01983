// Lexical path containment.
//
// Contract:
//  - Both take the lexically normal form of each path and compare whole
//    components, touching no file; a trailing separator adds nothing.
//    "/a/b/c" is below "/a/b"; "/a/bc" is not; "/a/b/../c" is not.
//  - lies_inside counts the directory itself: a destination equal to a
//    directory one must not write into is refused like one below it.
//  - lies_below does not: only a path strictly under the directory can name
//    a file in it.
#pragma once

#include <filesystem>

namespace folivox::base {

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& dir);
bool lies_below(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace folivox::base
