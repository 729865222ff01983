/*
 * Trades file paths for random tokens and later answers the bytes behind a token. A path enters
 * through enqueue_external_files, which stores it in the token map and puts its token and name in
 * a queued batch; open_external_files does the same and then emits the event. Batches leave
 * through take_pending_open_files, while their tokens stay readable by read_external_file until
 * release_external_files erases them. The map and the queue share the mutex in ExternalFiles,
 * which is let go before a file is touched.
 */
#include "external_files/external_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "base/random.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "diagnostics/diagnostics.h"

namespace folivox::external_files {
namespace {

using commands::NativeError;

constexpr std::string_view kBookExtensions[] = {"md", "azw", "fb2", "cbz", "pdf", "txt", "epub", "mobi", "azw3", "docx"};

// Reads errno, so it has to run right after the failed call, before another call can change the
// value.
NativeError system_failure() { return commands::file_operation_error(std::error_code(errno, std::system_category())); }
NativeError not_regular() { return commands::native_error(kNotRegular, "Only regular files can be imported."); }
NativeError too_large() { return commands::native_error(kSize, "Book must be smaller than 200 MB."); }

// A buffer of `capacity` bytes that is not cleared first: read() fills it.
struct ReadBuffer {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;

  void grow(std::size_t to) {
    auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(to);
    // The first call finds no data yet, and memcpy must not be given a null pointer. Later, `to`
    // must be at least `size`, or the copy would run past the new buffer.
    if (size > 0) std::memcpy(larger.get(), data.get(), size);
    data = std::move(larger);
    capacity = to;
  }
};

// Up to kMaxBookBytes from `fd`. The buffer is sized from the open file's
// size, one byte over so that the end is seen without growing; only a file
// that grows meanwhile makes it grow.
std::expected<ReadBuffer, NativeError> read_all(int fd, std::uint64_t expected_size) {
  ReadBuffer buffer;
  // A 10-byte file gets 11 bytes: once 10 are filled, the next read still has room for one and
  // answers 0 at the end of the file.
  buffer.grow(static_cast<std::size_t>(std::min<std::uint64_t>(expected_size + 1, kMaxBookBytes)));
  while (buffer.size < kMaxBookBytes) {
    if (buffer.size == buffer.capacity) {
      // The capacity is at least 1, so doubling makes progress, and the loop condition leaves room
      // below the cap. The read therefore never gets length 0, whose answer of 0 would look like
      // the end of the file.
      buffer.grow(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{buffer.capacity} * 2, kMaxBookBytes)));
    }
    const ssize_t n = ::read(fd, buffer.data.get() + buffer.size, buffer.capacity - buffer.size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_failure());
    if (n == 0) break;
    buffer.size += static_cast<std::size_t>(n);
  }
  // A buffer filled to kMaxBookBytes also ends the loop, with the end of the file not seen, so the
  // caller has to treat that size as too large.
  return buffer;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const ExternalFile& file) {
  out = nlohmann::ordered_json::object();
  out["token"] = file.token;
  out["name"] = file.name;
}

void to_json(nlohmann::ordered_json& out, const ExternalFileBatch& batch) {
  out = nlohmann::ordered_json::object();
  out["source"] = batch.source;
  out["files"] = batch.files;
}

bool is_supported_book_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // std::filesystem finds no extension in "epub" or ".epub" and a lone dot in "a."; all three stop
  // here.
  if (extension.size() < 2) return false;
  const std::string_view name = std::string_view(extension).substr(1);
  for (std::string_view known : kBookExtensions) {
    if (base::ascii_iequal(name, known)) return true;
  }
  return false;
}

std::optional<std::string> next_launch_book_arg(std::span<const std::string> args, std::size_t& position) {
  // Position 0 means nothing was looked at yet. With {"folivox", "book.epub"} it becomes 1 here
  // and 2 when book.epub is answered, so the next call ends with none.
  if (position == 0 && !args.empty()) position = 1;
  while (position < args.size()) {
    const std::string& arg = args[position++];
    if (arg.starts_with('-') || arg.find("://") != std::string::npos) continue;
    if (is_supported_book_extension(arg)) return arg;
  }
  return std::nullopt;
}

std::optional<ExternalFile> register_external_file(ExternalFiles& files, const std::filesystem::path& path) {
  auto token = base::new_uuid_v4();
  if (!token) return std::nullopt;
  ExternalFile file{std::move(*token), base::to_valid_utf8(path.filename().native())};
  // The path is kept byte for byte; only the name shown goes through to_valid_utf8, so a file with
  // invalid bytes in its name can still be opened.
  files.tokens.insert_or_assign(file.token, path);
  return file;
}

void enqueue_external_files(ExternalFiles& files, const std::vector<std::filesystem::path>& paths,
                            std::string_view source) {
  if (paths.empty()) return;
  // register_external_file needs this lock. Holding it for the whole loop makes the tokens and
  // their batch appear together.
  std::lock_guard lock(files.mutex);
  ExternalFileBatch batch{std::string(source), {}};
  batch.files.reserve(paths.size());
  for (const auto& path : paths) {
    if (auto file = register_external_file(files, path)) batch.files.push_back(std::move(*file));
  }
  if (!batch.files.empty()) files.queue.push_back(std::move(batch));
}

std::vector<std::filesystem::path> collect_instance_book_paths(std::span<const std::string> args,
                                                               const std::filesystem::path& cwd) {
  std::vector<std::filesystem::path> paths;
  std::size_t position = 0;
  while (auto arg = next_launch_book_arg(args, position)) {
    std::filesystem::path path(std::move(*arg));
    paths.push_back(path.is_absolute() ? std::move(path) : cwd / path);
  }
  return paths;
}

void open_external_files(const framework::AppHandle& app, const std::vector<std::filesystem::path>& paths,
                         std::string_view source) {
  auto files = app.state<ExternalFiles>();
  if (!files) diagnostics::fatal("external files state is not managed");
  // Queued before the event goes out, so a page that reacts at once finds the batch.
  enqueue_external_files(*files, paths, source);
  // Not heard: the batch stays queued for the page's next drain.
  (void)app.emit(kExternalFilesEvent, nullptr);
}

std::vector<ExternalFileBatch> take_pending_open_files(ExternalFiles& files) {
  std::vector<ExternalFileBatch> taken;
  std::lock_guard lock(files.mutex);
  taken.swap(files.queue);
  return taken;
}

void release_external_files(ExternalFiles& files, std::span<const std::string> tokens) {
  std::lock_guard lock(files.mutex);
  for (const auto& token : tokens) files.tokens.erase(token);
}

std::expected<framework::SharedBytes, NativeError> read_external_file(ExternalFiles& files, std::string_view token) {
  std::filesystem::path path;
  {
    std::lock_guard lock(files.mutex);
    auto found = files.tokens.find(token);
    if (found == files.tokens.end()) {
      return std::unexpected(commands::native_error(kDenied, "File authorization has expired."));
    }
    // Copied, because release_external_files may erase the entry as soon as the lock is gone.
    path = found->second;
  }
  if (!is_supported_book_extension(path)) {
    return std::unexpected(commands::native_error(kFormat, "Unsupported book format."));
  }
  struct stat attributes {};
  if (::stat(path.c_str(), &attributes) != 0) return std::unexpected(system_failure());
  if (S_ISDIR(attributes.st_mode)) return std::unexpected(not_regular());

  // Non-blocking: a FIFO or device put in the file's place since the look
  // above is opened without waiting and then refused.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(system_failure());
  // Asked of the descriptor, not the path: type and size belong to the file that is read, even if
  // the path now names another.
  if (::fstat(fd.get(), &attributes) != 0) return std::unexpected(system_failure());
  if (!S_ISREG(attributes.st_mode)) return std::unexpected(not_regular());
  const auto size = static_cast<std::uint64_t>(attributes.st_size);
  if (size >= kMaxBookBytes) return std::unexpected(too_large());

  auto read = read_all(fd.get(), size);
  if (!read) return std::unexpected(std::move(read.error()));
  // The file grew past the limit after it was measured.
  if (read->size >= kMaxBookBytes) return std::unexpected(too_large());
  // Taken before release(), which leaves the unique_ptr null.
  const std::uint8_t* data = read->data.get();
  // The array changes owner without being copied. The deleter casts back to the element type,
  // since delete[] on a void pointer is undefined.
  std::shared_ptr<const void> owner(read->data.release(),
                                    [](const void* bytes) { delete[] static_cast<const std::uint8_t*>(bytes); });
  return framework::SharedBytes(std::move(owner), std::span(data, read->size));
}

}  // namespace folivox::external_files
