// File steps shared by the credential files and the key file.
//
// Contract:
//  - make_private_dirs creates each missing folder of the path with mode
//    0700 whatever the umask; an existing folder is left as it is. False when
//    a part is not a folder or cannot be made.
#pragma once

#include <filesystem>

namespace folivox::auth {

bool make_private_dirs(const std::filesystem::path& dir);

}  // namespace folivox::auth
