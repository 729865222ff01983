// Book files handed to the program from outside: the page never receives a
// path, only a random token per file, queued in batches until it takes them.
//
// Contract:
//  - ExternalFiles has one mutex over the token map (token -> path as
//    received) and the queue of batches; it is held only for map and queue
//    operations, never during file input or output.
//  - A token is a fresh random version-4 UUID (lower-case, hyphenated); the
//    name is the path's last component, invalid UTF-8 replaced by U+FFFD.
//  - enqueue_external_files queues nothing for an empty list and emits no
//    event; a path that gets no token is left out, and a batch left empty is
//    not queued.
//  - next_launch_book_arg walks the process arguments: the first argument
//    (the program) is skipped once; it answers the next argument that does
//    not begin with "-", does not contain "://" and has a supported book
//    extension, or none when the arguments are used up.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace folivox::external_files {

inline constexpr std::string_view kSourceOpen = "open";
inline constexpr std::string_view kSourceDrop = "drop";

struct ExternalFile {
  std::string token;
  std::string name;
  friend bool operator==(const ExternalFile&, const ExternalFile&) = default;
};

struct ExternalFileBatch {
  std::string source;  // "open" or "drop"
  std::vector<ExternalFile> files;
  friend bool operator==(const ExternalFileBatch&, const ExternalFileBatch&) = default;
};

void to_json(nlohmann::ordered_json& out, const ExternalFile& file);
void to_json(nlohmann::ordered_json& out, const ExternalFileBatch& batch);

struct ExternalFiles {
  std::mutex mutex;
  std::map<std::string, std::filesystem::path, std::less<>> tokens;
  std::vector<ExternalFileBatch> queue;
};

// md, azw, fb2, cbz, pdf, txt, epub, mobi, azw3, docx; ASCII case ignored.
bool is_supported_book_extension(const std::filesystem::path& path);

// `position` starts at 0 and is advanced past each argument looked at.
std::optional<std::string> next_launch_book_arg(std::span<const std::string> args, std::size_t& position);

// Registers the path under a new token; the caller holds the state's mutex.
// None when the OS generator fails: a guessable token would let a page name
// the file.
std::optional<ExternalFile> register_external_file(ExternalFiles& files, const std::filesystem::path& path);

void enqueue_external_files(ExternalFiles& files, const std::vector<std::filesystem::path>& paths,
                            std::string_view source);

}  // namespace folivox::external_files
