/*
 * Finds or creates the sealing key and hands it out as one shared, read-only object.
 * fetch_sealing_key makes a single pass over the key file and the vault, and BackgroundKeySource
 * runs such a pass on a detached thread. Each pass has its own Attempt, where the thread leaves
 * its result and callers of key() wait for it. A failed Attempt is replaced by a new one, while a
 * successful one stays and serves later callers.
 */
#include "auth/sealing_key_source.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include "auth/credential_store.h"
#include "auth/private_files.h"
#include "base/unique_fd.h"
#include "commands/update_records.h"
#include "storage/directories.h"

namespace folivox::auth {
namespace {

KeyResult shared(std::optional<SealingKey> key) {
  if (!key) return std::unexpected(credential_unavailable());
  return std::make_shared<const SealingKey>(std::move(*key));
}

// A read may return fewer bytes than asked, so the span shrinks until it is full. End of file
// before that counts as failure, and an interrupted read is repeated.
bool read_exactly(int fd, std::span<unsigned char> out) {
  while (!out.empty()) {
    ssize_t n = ::read(fd, out.data(), out.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// None when there is no key file; an error when one is there but unusable.
std::expected<std::optional<SealingKey>, NativeError> read_key_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes a symbolic link an error other than ENOENT, so it counts as unusable and not
  // as absent. O_NONBLOCK keeps the open from hanging on a FIFO before the type check below.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(credential_unavailable());
  }
  struct stat info {};
  // The checks use the open descriptor, so they describe the very file that is read next, even if
  // the path is replaced meanwhile. The mask 07777 includes the special bits: 0640 and 04600 are
  // both refused.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 07777) != 0600 || info.st_size != static_cast<off_t>(kSealingKeySize)) {
    return std::unexpected(credential_unavailable());
  }
  std::array<unsigned char, kSealingKeySize> bytes{};
  const bool read = read_exactly(fd.get(), bytes);
  auto key = read ? SealingKey::from_bytes(bytes) : std::nullopt;
  sodium_memzero(bytes.data(), bytes.size());
  if (!key) return std::unexpected(credential_unavailable());
  return key;
}

// The file appears whole or not at all: written under a temporary name, then
// linked, which fails when another process made its key first.
KeyResult create_key_file(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.parent_path();
  // The folder may be older than the key (the logs live there too).
  if (!make_private_dirs(dir) || ::chmod(dir.c_str(), 0700) != 0) return std::unexpected(credential_unavailable());
  auto key = SealingKey::generate();
  auto suffix = commands::random_temp_suffix();
  if (!key || !suffix) return std::unexpected(credential_unavailable());
  const std::filesystem::path temp = dir / (".tmp" + *suffix);
  base::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(credential_unavailable());
  const std::string_view bytes(reinterpret_cast<const char*>(key->bytes().data()), kSealingKeySize);
  // fchmod restores any owner bits the umask took from the mode given to open. The bytes are
  // synced before link gives them their final name, so that name never leads to a partly written
  // key.
  const bool written =
      ::fchmod(fd.get(), 0600) == 0 && base::write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0 && fd.close() == 0;
  const bool linked = written && ::link(temp.c_str(), path.c_str()) == 0;
  // Saved at once because unlink may change errno. It means something only when written is true,
  // as link was not called otherwise.
  const int link_error = errno;
  ::unlink(temp.c_str());
  if (linked) return shared(std::move(key));
  if (written && link_error == EEXIST) {
    // Another process linked its key first. Its key is used and the one generated here dropped, so
    // both processes seal under the same key.
    auto theirs = read_key_file(path);
    if (theirs && *theirs) return shared(std::move(**theirs));
  }
  return std::unexpected(credential_unavailable());
}

}  // namespace

KeyResult fetch_sealing_key(const std::expected<std::filesystem::path, std::string>& key_file, KeyVault& vault) {
  if (key_file) {
    auto existing = read_key_file(*key_file);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return shared(std::move(*existing));
  }
  auto stored = vault.find();
  if (stored) {
    if (*stored) return shared(std::move(*stored));
    auto key = SealingKey::generate();
    // The new key is handed out only after the vault has saved it. Otherwise tokens could be
    // sealed under a key that is gone at the next start.
    if (!key || !vault.save(*key)) return std::unexpected(credential_unavailable());
    return shared(std::move(key));
  }
  if (stored.error() == KeyVault::Failure::kNotOnBus && key_file) return create_key_file(*key_file);
  return std::unexpected(credential_unavailable());
}

BackgroundKeySource::BackgroundKeySource(Fetch fetch, std::chrono::milliseconds wait)
    : fetch_(std::move(fetch)), wait_(wait) {
  std::lock_guard lock(mutex_);
  attempt_ = start();
}

std::shared_ptr<BackgroundKeySource::Attempt> BackgroundKeySource::start() {
  auto attempt = std::make_shared<Attempt>();
  // The thread holds its own references to the Attempt and a copy of the fetch function, so it can
  // finish after the source is destroyed.
  auto finish = [attempt](KeyResult result) {
    std::lock_guard lock(attempt->mutex);
    attempt->result = std::move(result);
    attempt->done.notify_all();
  };
  try {
    // Detached: a Secret Service that never answers must not hold up exit.
    std::thread([fetch = fetch_, finish] { finish(fetch()); }).detach();
  } catch (const std::system_error&) {
    finish(std::unexpected(credential_unavailable()));
  }
  return attempt;
}

KeyResult BackgroundKeySource::key() {
  std::shared_ptr<Attempt> attempt;
  {
    std::lock_guard lock(mutex_);
    attempt = attempt_;
  }
  std::unique_lock lock(attempt->mutex);
  // A timeout returns without starting another fetch. The slow one goes on, and a later call can
  // still pick up its result.
  if (!attempt->done.wait_for(lock, wait_, [&] { return attempt->result.has_value(); })) {
    return std::unexpected(credential_unavailable());
  }
  KeyResult result = *attempt->result;
  lock.unlock();
  if (!result) {
    std::lock_guard retry(mutex_);
    // Several callers may have waited on the same failed attempt. Only the first to get here
    // replaces it; the others see a different attempt_ and leave it alone.
    if (attempt_ == attempt) attempt_ = start();
  }
  return result;
}

std::shared_ptr<SealingKeySource> start_user_key_source() {
  std::expected<std::filesystem::path, std::string> key_file = storage::local_data_dir();
  if (key_file) *key_file /= kKeyFileName;
  return std::make_shared<BackgroundKeySource>(
      [key_file] { return fetch_sealing_key(key_file, *secret_service_vault()); });
}

}  // namespace folivox::auth
