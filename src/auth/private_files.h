// File steps shared by the credential files and the key file.
//
// Contract:
//  - make_private_dirs creates each missing folder of the path with mode
//    0700 whatever the umask; an existing folder is left as it is. False when
//    a part is not a folder or cannot be made.
//  - write_all writes every byte, retrying on EINTR; false on any failure.
#pragma once

#include <filesystem>
#include <string_view>

namespace folivox::auth {

bool make_private_dirs(const std::filesystem::path& dir);
bool write_all(int fd, std::string_view bytes);

}  // namespace folivox::auth
