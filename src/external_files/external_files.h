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
//    extension, or none when the arguments are used up. Arguments are bytes:
//    one that is not valid UTF-8 is a path like any other.
//  - collect_instance_book_paths filters a second process's arguments that
//    way and joins relative ones to that process's working directory;
//    open_external_files queues them (see enqueue_external_files) and then
//    emits kExternalFilesEvent with null in every case, ignoring a failed
//    emission. A missing ExternalFiles state is a fatal internal error.
//  - take_pending_open_files empties the queue and answers it, oldest batch
//    first; tokens stay registered. release_external_files forgets the named
//    tokens, unknown ones ignored; queued batches are not touched.
//  - read_external_file answers the file's bytes, read once into the buffer
//    that is answered, or a NativeError (never retryable): kDenied for an
//    unknown token, kFormat for an unsupported extension, kNotRegular for
//    a directory or, after the open, anything but a regular file, kSize from
//    kMaxBookBytes on (measured on the open file, and again on what was
//    read), FILE_OPERATION_FAILED with the system's text. The file is opened
//    read-only and non-blocking, so a FIFO or device never holds the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/native_error.h"
#include "framework/framework.h"

namespace folivox::external_files {

inline constexpr std::string_view kSourceOpen = "open";
inline constexpr std::string_view kSourceDrop = "drop";
inline constexpr std::string_view kExternalFilesEvent = "folivox://external-files";

// A book must be smaller than this; it is also the most that is ever read.
inline constexpr std::uint64_t kMaxBookBytes = 209'715'200;

inline constexpr std::string_view kDenied = "EXTERNAL_FILE_DENIED";
inline constexpr std::string_view kFormat = "EXTERNAL_FILE_FORMAT";
inline constexpr std::string_view kNotRegular = "EXTERNAL_FILE_NOT_REGULAR";
inline constexpr std::string_view kSize = "EXTERNAL_FILE_SIZE";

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

std::vector<std::filesystem::path> collect_instance_book_paths(std::span<const std::string> args,
                                                               const std::filesystem::path& cwd);

void open_external_files(const framework::AppHandle& app, const std::vector<std::filesystem::path>& paths,
                         std::string_view source);

std::vector<ExternalFileBatch> take_pending_open_files(ExternalFiles& files);
void release_external_files(ExternalFiles& files, std::span<const std::string> tokens);

// Blocking file work: runs on the blocking pool.
std::expected<framework::SharedBytes, commands::NativeError> read_external_file(ExternalFiles& files,
                                                                                std::string_view token);

}  // namespace folivox::external_files
