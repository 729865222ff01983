/*
 * Keeps each profile's tokens in one JSON file, sealed with a key from the key source. Each public
 * operation turns the profile id into a path, takes the process-wide lock and then works on the
 * file. A store reads and opens all entries, changes one, seals them all again and replaces the
 * file. Internally, failures are split into bad content and failed access; only inspect shows
 * callers the difference.
 */
#include "auth/credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include "auth/private_files.h"
#include "auth/sealing_key_source.h"
#include "base/random.h"
#include "base/unique_fd.h"
#include "commands/update_records.h"
#include "storage/storage.h"

namespace folivox::auth {
namespace {

namespace fs = std::filesystem;
using Entries = std::map<CredentialKind, std::string>;

// Every operation of every store in the process, one at a time.
std::mutex& credential_lock() {
  // Shared by all store objects, since two of them may point at the same folder. Without it, two
  // concurrent stores could each read the old entries and the later write would lose the other's
  // token.
  static std::mutex mutex;
  return mutex;
}

bool blank(std::string_view token) { return storage::trim_white_space(token).empty(); }

std::expected<fs::path, NativeError> file_of(const fs::path& dir, std::string_view profile_id) {
  // The parsed form names the file, not the caller's text, so an id such as "../x" never becomes
  // part of a path.
  auto uuid = base::parse_uuid(profile_id);
  if (!uuid) {
    return std::unexpected(commands::native_error(kProfileIsolationViolation, kProfileIsolationViolationMessage));
  }
  return dir / (*uuid + ".json");
}

std::expected<std::unique_lock<std::mutex>, NativeError> take_lock() {
  // Locking is deferred so that a throw happens inside the try and becomes an error value.
  std::unique_lock lock(credential_lock(), std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {
    return std::unexpected(credential_unavailable());
  }
  return lock;
}

// Why a file could not be read: its content, or the way to it (I/O, lock, key).
struct LoadFailure {
  // inspect relies on content to tell a damaged file from one that may be readable later.
  NativeError error;
  bool content = false;
};

LoadFailure access_failure(NativeError error) { return LoadFailure{std::move(error), false}; }
LoadFailure content_failure() { return LoadFailure{credential_unavailable(), true}; }

// None when the file is missing.
std::expected<std::optional<std::string>, LoadFailure> read_file(const fs::path& path) {
  // O_NONBLOCK: a FIFO in place of the file must not hang the open.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // Only a missing file counts as empty. A symbolic link fails the open because of O_NOFOLLOW
    // and is an access failure.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(access_failure(credential_unavailable()));
  }
  struct stat info {};
  // Checks the open descriptor rather than the path, so the file tested is the one that is read.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(access_failure(credential_unavailable()));
  }
  if (info.st_size > static_cast<off_t>(FileCredentialStore::kMaxCredentialFileSize)) {
    return std::unexpected(content_failure());
  }
  // One byte above the limit: filling it proves the file is too large, while a file of exactly the
  // limit still passes.
  std::string text(FileCredentialStore::kMaxCredentialFileSize + 1, '\0');
  std::size_t size = 0;
  // read may return fewer bytes than asked or be interrupted by a signal, so it repeats until end
  // of file or a full buffer.
  while (size < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(access_failure(credential_unavailable()));
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  // It grew while being read.
  if (size > FileCredentialStore::kMaxCredentialFileSize) return std::unexpected(content_failure());
  text.resize(size);
  return text;
}

// Answers plain tokens whatever the file's version. One entry that cannot be opened, or is blank,
// fails the whole file.
std::expected<Entries, LoadFailure> load_entries(const fs::path& path, SealingKeySource& keys) {
  auto text = read_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return Entries{};
  auto file = commands::read_credential_file(**text);
  if (!file || (file->version != 1 && file->version != 2)) return std::unexpected(content_failure());
  // Version 1 tokens are used as they stand. The key is requested only when there is something to
  // open, so a missing, version 1 or empty file loads even while the key is unavailable.
  if (file->version == 2 && !file->credentials.empty()) {
    auto key = keys.key();
    // Without the key nothing is known about the content, so this is an access failure.
    if (!key) return std::unexpected(access_failure(std::move(key.error())));
    for (auto& [kind, value] : file->credentials) {
      auto token = open(**key, value);
      if (!token) return std::unexpected(content_failure());
      value = std::move(*token);
    }
  }
  for (const auto& [kind, token] : file->credentials) {
    if (blank(token)) return std::unexpected(content_failure());
  }
  return std::move(file->credentials);
}

// The whole file through a temporary one; any failure is the store's own error.
std::expected<void, NativeError> write_file(const fs::path& path, std::string_view text,
                                            const CredentialFileOperations& operations) {
  // The caller's rename operation is passed through; the suffix hook stays unset.
  auto written = commands::replace_file_atomically(path, text, commands::kPrivateFileMode,
                                                   commands::FileReplaceSeams{.next_suffix = {}, .rename = operations.rename});
  if (!written) return std::unexpected(credential_unavailable());
  return {};
}

}  // namespace

NativeError credential_unavailable() {
  return commands::retryable_native_error(kCredentialUnavailable, kCredentialUnavailableMessage);
}

FileCredentialStore::FileCredentialStore(fs::path dir, std::shared_ptr<SealingKeySource> keys,
                                         CredentialFileOperations operations)
    : dir_(std::move(dir)), keys_(std::move(keys)), operations_(std::move(operations)) {}

std::expected<void, NativeError> FileCredentialStore::store(std::string_view profile_id, CredentialKind kind,
                                                            std::string_view token) {
  auto path = file_of(dir_, profile_id);
  if (!path) return std::unexpected(path.error());
  // Refused before the file is touched, because a blank token would make the whole file unreadable
  // on the next load.
  if (blank(token)) return std::unexpected(commands::native_error(kCredentialInvalid, kCredentialInvalidMessage));
  auto lock = take_lock();
  if (!lock) return std::unexpected(lock.error());

  auto entries = load_entries(*path, *keys_);
  // Stops here rather than start from empty entries, which would overwrite tokens that merely
  // could not be read.
  if (!entries) return std::unexpected(std::move(entries.error().error));
  (*entries)[kind] = std::string(token);

  // Sealing needs the key even where loading did not, as for a profile's first token.
  auto key = keys_->key();
  if (!key) return std::unexpected(key.error());
  // The file is always written as version 2, so storing one token also seals the others of a
  // version 1 file.
  commands::CredentialFile file{.version = 2, .credentials = {}};
  for (const auto& [entry_kind, plain] : *entries) {
    auto sealed = seal(**key, plain);
    if (!sealed) return std::unexpected(credential_unavailable());
    file.credentials[entry_kind] = std::move(*sealed);
  }
  auto text = commands::write_credential_file(file);
  // The folder is made only once the text is ready; a failure to get the key leaves no folder
  // behind.
  if (!text || !make_private_dirs(dir_)) return std::unexpected(credential_unavailable());
  return write_file(*path, *text, operations_);
}

std::expected<std::optional<std::string>, NativeError> FileCredentialStore::load(std::string_view profile_id,
                                                                                 CredentialKind kind) {
  auto path = file_of(dir_, profile_id);
  if (!path) return std::unexpected(path.error());
  auto lock = take_lock();
  if (!lock) return std::unexpected(lock.error());
  auto entries = load_entries(*path, *keys_);
  if (!entries) return std::unexpected(std::move(entries.error().error));
  auto found = entries->find(kind);
  // A missing file and a file without this kind give the same answer: none, not an error.
  if (found == entries->end()) return std::nullopt;
  return std::move(found->second);
}

// Deletes the tokens of every kind without reading them, so it works on a damaged file or without
// the key. Removing twice succeeds.
std::expected<void, NativeError> FileCredentialStore::remove(std::string_view profile_id) {
  auto path = file_of(dir_, profile_id);
  if (!path) return std::unexpected(path.error());
  auto lock = take_lock();
  if (!lock) return std::unexpected(lock.error());
  // ENOTDIR: the credentials folder is not a folder, so no file is in it.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return std::unexpected(credential_unavailable());
  }
  return {};
}

std::expected<CredentialFileCondition, NativeError> FileCredentialStore::inspect(std::string_view profile_id) {
  auto path = file_of(dir_, profile_id);
  if (!path) return std::unexpected(path.error());
  auto lock = take_lock();
  if (!lock) return std::unexpected(lock.error());
  auto entries = load_entries(*path, *keys_);
  // A missing file has no entries and no failure, so it counts as usable.
  if (entries) return CredentialFileCondition::kUsable;
  if (entries.error().content) return CredentialFileCondition::kContentUnreadable;
  // Access failures stay errors: a locked keyring must not make a file look damaged.
  return std::unexpected(std::move(entries.error().error));
}

}  // namespace folivox::auth
