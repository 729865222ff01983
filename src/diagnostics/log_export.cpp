/*
 * Packs a folder of log files into a zip and delivers it either to a path the reader picks or as
 * bytes in memory. Both routes call request_export for a staging folder and run zip_directory over
 * it. The save route first turns the dialog's answer into a path with path_from_dialog_answer and
 * vets it with export_destination, so a refused destination costs the writer nothing. Cleanup
 * rests on scope: TemporaryFile, Archive and the staging objects undo their work on early returns,
 * which makes their declaration order matter.
 */
#include "diagnostics/log_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "base/paths.h"
#include "base/encoding.h"
#include "base/text.h"
#include "diagnostics/log_error.h"
#include "diagnostics/log_writer.h"
#include "diagnostics/staging_directory.h"
#include "framework/framework.h"

namespace folivox::diagnostics {
namespace {

using commands::NativeError;

// Fixed level, time, date and mode keep the entry metadata independent of the source files.
constexpr zip_uint32_t kDeflateLevel = 6;
// 1980-01-01 00:00:00 in the DOS fields: no time, date (0 << 9) | (1 << 5) | 1.
constexpr zip_uint16_t kDosTime = 0;
// Works out to 33 (0x21): year offset 0, month 1 shifted by 5 bits gives 32, plus day 1.
constexpr zip_uint16_t kDosDate = (1 << 5) | 1;
// The file type bits belong to the mode: 0100000 | 0644 is 0100644 octal, or 0x81A4.
constexpr zip_uint32_t kRegularFileMode = S_IFREG | 0644;

std::unexpected<NativeError> export_failed() { return std::unexpected(log_error(kLogExportFailed)); }

// A file deleted when its owner goes unless it has been moved into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    // An empty path marks a file that was moved into place and must not be unlinked.
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // A copy would unlink the same path a second time, perhaps after the file was renamed.
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// An open archive, discarded (nothing written) unless closed.
class Archive {
 public:
  explicit Archive(zip_t* archive) : archive_(archive) {}
  ~Archive() {
    if (archive_ != nullptr) zip_discard(archive_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  zip_t* get() const { return archive_; }
  bool close() {
    // After a failed zip_close the archive is still open, so the pointer stays set and the
    // destructor discards it.
    if (zip_close(archive_) != 0) return false;
    archive_ = nullptr;
    return true;
  }

 private:
  zip_t* archive_;
};

// Adds one regular file under its bare name. libzip reads the data when the archive is closed, so
// the stream opened here stays open until then.
bool add_file(zip_t* archive, const std::filesystem::path& item) {
  const std::string name = base::to_valid_utf8(item.filename().string());
  FILE* file = std::fopen(item.c_str(), "rbe");
  if (file == nullptr) return false;
  struct stat info {};
  // Checked on the open stream rather than the path, so the answer concerns the very file that
  // will be read. Opening a directory for reading can succeed on Linux; this test is what turns it
  // away.
  if (::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(file);
    return false;
  }
  // The source owns the stream from here on, also when adding fails below.
  zip_source_t* source = zip_source_filep_create(file, 0, -1, nullptr);
  // No source was made, so the stream still belongs to this function.
  if (source == nullptr) {
    std::fclose(file);
    return false;
  }
  // Without ZIP_FL_OVERWRITE a name already in the archive makes this fail instead of replacing
  // the earlier entry.
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // A failed add does not take over the source; freeing it closes the stream too.
    zip_source_free(source);
    return false;
  }
  const auto at = static_cast<zip_uint64_t>(index);
  // Unix keeps the mode in the upper half of the external attributes: 0x81A4 << 16 is 0x81A40000.
  return zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, kDeflateLevel) == 0 &&
         zip_file_set_dostime(archive, at, kDosTime, kDosDate, 0) == 0 &&
         zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, kRegularFileMode << 16) == 0;
}

// Loops because write may take fewer bytes than offered: if 10 of 22 are taken, the next call
// offers the 12 from offset 10. An interrupted call is repeated, and a result of 0 counts as
// failure so the loop cannot spin.
bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The library removes an archive without entries instead of writing it; an
// empty folder still gets a valid archive: the end record alone.
bool write_empty_archive(const std::string& path) {
  // The four signature bytes; the other 18 are zero, meaning no entries, no directory and no
  // comment.
  static constexpr unsigned char kEndRecord[22] = {0x50, 0x4b, 0x05, 0x06};
  // O_CREAT is needed because the library may already have removed the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = write_all(fd, kEndRecord, sizeof kEndRecord);
  // close comes first in the condition so that the descriptor is released even when the write
  // failed.
  return ::close(fd) == 0 && ok;
}

// fsync acts on the file, not on the descriptor that wrote it, so reopening read-only is enough to
// flush what the library wrote.
bool sync_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

// Makes the rename itself durable. Nothing is reported on failure, since the new file is already
// in place by then.
void sync_directory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  // The size is just a hint to avoid regrowth; the loop below reads to the end of the file
  // whatever fstat said.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

// Builds the archive under a temporary name and renames it as the last step that can fail. The
// order is close, sync, rename: renaming before the sync could leave a truncated file under the
// final name after a crash.
std::expected<void, NativeError> zip_directory(const std::filesystem::path& source,
                                               const std::filesystem::path& destination) {
  if (!destination.has_filename()) return export_failed();
  std::filesystem::path parent = destination.parent_path();
  // A bare file name has an empty parent, which stands for the current directory.
  if (parent.empty()) parent = ".";

  // Same folder as the destination, because rename cannot cross file systems.
  std::string pattern = (parent / ".folivox-archive-XXXXXX").string();
  // mkostemp creates the file and writes the chosen name into the pattern, so the pattern is a
  // real path afterwards.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return export_failed();
  ::close(fd);
  TemporaryFile temporary(pattern);

  int error = 0;
  // The file just created has zero bytes and is no archive; ZIP_TRUNCATE makes the library ignore
  // its contents.
  zip_t* opened = zip_open(temporary.path().c_str(), ZIP_TRUNCATE, &error);
  if (opened == nullptr) return export_failed();
  // Declared after the temporary file, so it is destroyed first: the archive is discarded, then
  // the file unlinked.
  Archive archive(opened);

  std::error_code ec;
  std::filesystem::directory_iterator listing(source, ec);
  if (ec) return export_failed();
  std::size_t added = 0;
  for (const std::filesystem::directory_iterator end; listing != end; listing.increment(ec)) {
    if (ec) return export_failed();
    if (!add_file(archive.get(), listing->path())) return export_failed();
    ++added;
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop, so a listing
  // cut short is noticed here.
  if (ec) return export_failed();

  if (!archive.close()) return export_failed();
  // Must follow the close, which is when the library drops an archive without entries.
  if (added == 0 && !write_empty_archive(temporary.path())) return export_failed();
  if (!sync_file(temporary.path())) return export_failed();
  if (::rename(temporary.path().c_str(), destination.c_str()) != 0) return export_failed();
  // The temporary name no longer exists; forgetting it keeps the destructor from unlinking that
  // path.
  temporary.release();
  sync_directory(parent);
  return {};
}

std::string default_export_file_name(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  // UTC keeps the name independent of the time zone. The result has 32 characters, well within the
  // buffer.
  gmtime_r(&seconds, &utc);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "folivox-logs-%Y%m%d-%H%M%S.zip", &utc);
  return std::string(buffer, n);
}

std::optional<std::filesystem::path> path_from_dialog_answer(std::string_view answer) {
  if (answer.empty()) return std::nullopt;
  if (!base::ascii_istarts_with(answer, "file:")) {
    // Another scheme ("smb://...") or a relative path names no local file we can place.
    if (!answer.starts_with('/') || answer.ends_with('/') || answer.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    return std::filesystem::path(std::string(answer));
  }
  std::string_view rest = answer.substr(5);
  // Cut before decoding, so an escaped "%3F" or "%23" survives as a character of the file name.
  if (const std::size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    // Without a slash the whole rest is the host, and the URL is refused below for having no path.
    const std::string_view host = rest.substr(0, slash);
    const bool local = host.empty() || base::ascii_iequal(host, "localhost");
    if (!local) return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  const std::optional<std::string> decoded = base::percent_decode(rest);
  if (!decoded) return std::nullopt;
  // Repeated on the decoded text because "%00" and a final "%2F" show up only now; a NUL would cut
  // the path short in system calls.
  if (decoded->find('\0') != std::string::npos || decoded->ends_with('/')) return std::nullopt;
  return std::filesystem::path(*decoded);
}

std::expected<std::filesystem::path, NativeError> export_destination(const std::filesystem::path& destination,
                                                                     const std::optional<std::filesystem::path>& logs) {
  const auto invalid = [] { return std::unexpected(log_error(kLogExportDestinationInvalid)); };
  if (!destination.is_absolute() || !destination.has_filename()) return invalid();
  const std::filesystem::path name = destination.filename();
  // has_filename accepts "." and "..", yet both name a folder.
  if (name == "." || name == "..") return invalid();
  // Compared as the file system sees them: a link to the log folder, or a
  // detour through "..", must not pass for a folder of its own.
  std::error_code ec;
  // canonical requires the folder to exist, so a missing one is refused here and never created.
  const std::filesystem::path folder = std::filesystem::canonical(destination.parent_path(), ec);
  if (ec) return invalid();
  const std::filesystem::path resolved = folder / name;
  // The rename would replace the link, but it may point into the log folder.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(resolved, ec))) return invalid();
  if (logs) {
    // The weak form also accepts a log folder that does not exist yet.
    const std::filesystem::path canonical_logs = std::filesystem::weakly_canonical(*logs, ec);
    if (ec || base::lies_inside(resolved, canonical_logs)) return invalid();
  }
  return resolved;
}

std::string file_url(const std::filesystem::path& path) {
  std::string out = "file://";
  const std::string text = path.string();
  // Each name escaped on its own: the slashes between them stay.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    out += base::percent_encode(std::string_view(text).substr(start, slash - start));
    if (slash < text.size()) out += '/';
    start = slash + 1;
  }
  return out;
}

std::expected<std::optional<std::string>, NativeError> export_logs_to_file(const framework::AppHandle& app,
                                                                           DiagnosticsService service) {
  auto* dialogs = app.plugin<framework::DialogPlugin>();
  if (dialogs == nullptr) return export_failed();
  framework::SaveDialog dialog;
  dialog.default_name = default_export_file_name(std::chrono::system_clock::now());
  dialog.filters = {{"ZIP", {"zip"}}};
  auto answer = dialogs->save_file(std::move(dialog));
  if (!answer) return export_failed();
  // Two layers: the outer one holds a dialog failure, the inner one is empty when the reader
  // cancelled.
  if (!*answer) return std::optional<std::string>();

  const std::optional<std::filesystem::path> chosen = path_from_dialog_answer(**answer);
  if (!chosen) return std::unexpected(log_error(kLogExportDestinationInvalid));
  auto destination = export_destination(*chosen, service.log_directory());
  if (!destination) return std::unexpected(std::move(destination.error()));
  // Declared outside the block so that the result outlives the staging folder, which is removed at
  // the closing brace before the answer is built.
  std::expected<void, NativeError> zipped;
  {
    auto staging = request_export(service);
    if (!staging) return export_failed();
    zipped = zip_directory(staging->path(), *destination);
  }
  if (!zipped) return std::unexpected(std::move(zipped.error()));
  // Answers the path as chosen, not the resolved one the archive was written to.
  return std::optional<std::string>(base::to_valid_utf8(chosen->string()));
}

std::expected<std::vector<std::uint8_t>, NativeError> feedback_log_bytes(DiagnosticsService service) {
  auto staging = request_export(service);
  if (!staging) return export_failed();
  // A second folder is needed: inside the staging folder the archive's own temporary file would be
  // listed as an entry.
  auto folder = StagingDirectory::create("folivox-feedback-");
  if (!folder) return export_failed();
  const std::filesystem::path archive = folder->path() / kFeedbackArchiveName;
  if (auto zipped = zip_directory(staging->path(), archive); !zipped) return std::unexpected(std::move(zipped.error()));
  auto bytes = read_whole_file(archive);
  if (!bytes) return export_failed();
  // The bytes are in memory by now, so both folders can go when this returns.
  return std::move(*bytes);
}

std::expected<void, NativeError> open_diagnostic_log_directory(const framework::AppHandle& app,
                                                               const DiagnosticsService& service) {
  if (!service.log_directory()) return std::unexpected(log_error(kLogDirectoryUnavailable));
  auto* opener = app.plugin<framework::OpenerPlugin>();
  if (opener == nullptr) return std::unexpected(log_error(kLogOpenFailed));
  // The opener takes addresses; a file URL hands the folder to the default handler.
  if (!opener->open_url(file_url(*service.log_directory()))) return std::unexpected(log_error(kLogOpenFailed));
  return {};
}

}  // namespace folivox::diagnostics
