// Single-instance channel over a Unix socket; restart in place.
#include "framework/instance_channel.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/unique_fd.h"
#include "json/bounded_json.h"

namespace folivox::framework::detail {
namespace {

// Reads errno when called, so it has to run right after the failing call, before anything else can
// overwrite the value.
Error os_error(std::string_view what) { return Error{std::string(what) + ": " + std::strerror(errno)}; }

// A directory only this user can enter; an existing one must be ours and not
// a link, and is narrowed to 0700.
Result<std::filesystem::path> private_dir(const std::filesystem::path& base, std::string_view identifier) {
  std::string name(identifier);
  // The identifier becomes one path component below `base`. A slash or a dot name would lead out
  // of that directory, and an empty name would select `base` itself.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return fail("invalid application identifier");
  }
  std::filesystem::path dir = base / name;
  // EEXIST is the normal case on later runs; the checks below then decide whether the existing
  // entry is acceptable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error("cannot create " + dir.string()));
  struct stat info {};
  // lstat reports a symbolic link as the link itself, so a link to a directory fails the S_ISDIR
  // test; stat would follow it.
  if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(os_error("cannot inspect " + dir.string()));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return fail(dir.string() + " is not a directory of this user");
  }
  // Applies to a new directory too: mkdir's mode is cut by the umask, so 0700 under a umask of
  // 0177 comes out as 0600, which cannot be entered.
  if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(os_error("cannot restrict " + dir.string()));
  }
  return dir;
}

// Asks the kernel for the peer's user id instead of relying on anything the peer sends. Both ends
// use it, and a failed query counts as a different user.
bool same_user(int fd) {
  struct ucred cred {};
  socklen_t size = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::getuid();
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // Equality is refused as well, because the copy below includes the terminating null: with
  // Linux's 108-byte sun_path the longest path is 107 characters.
  if (text.size() >= sizeof address.sun_path) return fail("socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; otherwise SIGPIPE would by default end the process.
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    // End of stream before `size` bytes is a failure. This is how hand_over() notices that the
    // primary closed the connection without confirming.
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads all of `size` bytes unless the deadline passes or `stop` is signalled first.
bool read_before(int fd, char* data, std::size_t size, std::chrono::steady_clock::time_point deadline, int stop) {
  while (size > 0) {
    // The time left is recomputed on each pass from a fixed deadline, so a peer sending one byte
    // at a time gains no extra time. Rounding up makes a remaining 0.4 ms a 1 ms wait instead of
    // giving up early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A stop signal wins even when data is ready, so shutdown does not wait for a slow peer.
    if (ready <= 0 || fds[1].revents != 0) return false;
    // Non-blocking, because a descriptor reported as ready may still have nothing to read; the
    // loop then returns to poll, which honours the deadline and `stop`.
    ssize_t got = ::recv(fd, data, size, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The sending side of the protocol that Impl::handle() reads: a four-byte length, high byte first,
// then a JSON object with "argv" and "cwd", then one confirmation byte coming back.
Result<> hand_over(const std::filesystem::path& socket_path, const std::vector<std::string>& argv,
                   const std::string& cwd) {
  auto address = address_of(socket_path);
  if (!address) return std::unexpected(address.error());
  Json message = {{"argv", argv}, {"cwd", cwd}};
  // Arguments and paths may hold bytes that are not UTF-8. The default error handler would throw
  // on them; `replace` substitutes the replacement character, so such an argument arrives altered.
  std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (body.size() > kMaxHandoverBytes) return fail("the arguments are too long to hand over");
  // The primary may hold the lock but not listen yet; give it a moment.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Each attempt uses a new socket. With 100 attempts and 20 ms of sleep after each, the wait
    // lasts about two seconds before giving up.
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(os_error("cannot create a socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
      // ENOENT means the socket file does not exist yet; ECONNREFUSED means it exists but nobody
      // is listening on it, for example one left by a dead primary.
      if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      return std::unexpected(os_error("cannot reach the running instance"));
    }
    // Checked before anything is written, so the arguments do not reach a process of another user.
    if (!same_user(fd.get())) return fail("the running instance belongs to another user");
    // A body of 300 bytes is sent as 0, 0, 1, 44; the receiver rebuilds it as 1 * 256 + 44.
    unsigned char length[4] = {static_cast<unsigned char>(body.size() >> 24),
                               static_cast<unsigned char>(body.size() >> 16),
                               static_cast<unsigned char>(body.size() >> 8), static_cast<unsigned char>(body.size())};
    if (!write_all(fd.get(), reinterpret_cast<const char*>(length), 4) || !write_all(fd.get(), body.data(), body.size())) {
      return std::unexpected(os_error("cannot hand over to the running instance"));
    }
    char ack = 0;
    if (!read_all(fd.get(), &ack, 1)) return fail("the running instance did not confirm the hand-over");
    return {};
  }
  return fail("the running instance does not answer");
}

}  // namespace

struct InstanceChannel::Impl {
  std::filesystem::path socket_path;
  // Holding this lock is what makes the process the primary. It lasts as long as the descriptor,
  // so it must stay open for the life of the channel.
  base::UniqueFd lock;
  base::UniqueFd listener;
  // An eventfd that the destructor writes once. It is never read back, so it stays readable and
  // ends both a read in progress and the serve loop.
  base::UniqueFd stop;
  // Runs on the serve thread, not on the thread that called acquire(); the next peer is not
  // accepted until it returns.
  Handover on_handover;
  std::chrono::milliseconds peer_deadline{kHandoverDeadline};
  std::thread thread;

  void serve() {
    while (true) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      base::UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;
      handle(peer.get());
    }
  }

  // Any malformed, oversized or late message is dropped by returning without the confirmation
  // byte, which the sender reports as an error. The one deadline covers both the length and the
  // body.
  void handle(int fd) {
    if (!same_user(fd)) return;
    auto deadline = std::chrono::steady_clock::now() + peer_deadline;
    unsigned char length[4];
    if (!read_before(fd, reinterpret_cast<char*>(length), 4, deadline, stop.get())) return;
    // Each byte is widened before the shift; as an int, a first byte of 128 or more would not fit
    // after shifting by 24.
    std::size_t size = (std::size_t{length[0]} << 24) | (std::size_t{length[1]} << 16) |
                       (std::size_t{length[2]} << 8) | std::size_t{length[3]};
    // Must come before the allocation, since four bytes can announce nearly 4 GiB.
    if (size > kMaxHandoverBytes) return;
    std::string body(size, '\0');
    if (!read_before(fd, body.data(), size, deadline, stop.get())) return;
    auto parsed = bounded_json::parse<Json>(body);
    if (!parsed || !parsed->is_object()) return;
    const Json& message = *parsed;
    auto argv = message.find("argv");
    auto cwd = message.find("cwd");
    if (argv == message.end() || !argv->is_array() || cwd == message.end() || !cwd->is_string()) return;
    std::vector<std::string> args;
    for (const auto& arg : *argv) {
      if (!arg.is_string()) return;
      args.push_back(arg.get<std::string>());
    }
    // Confirms that the message was received and well formed, not that the handler succeeded.
    // Sending it first keeps the other process from waiting on the handler, and the hand-over is
    // delivered even if this write fails.
    char ack = 1;
    (void)write_all(fd, &ack, 1);
    if (on_handover) on_handover(std::move(args), cwd->get<std::string>());
  }
};

InstanceChannel::InstanceChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Signals the thread, joins it, then removes the socket file. The lock is released only
// afterwards, with impl_, so the file removed cannot belong to a following primary. Must not run
// inside the handover callback, where the thread would be joining itself.
InstanceChannel::~InstanceChannel() {
  if (!impl_) return;
  std::uint64_t one = 1;
  (void)!::write(impl_->stop.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
  ::unlink(impl_->socket_path.c_str());
}

const std::filesystem::path& InstanceChannel::socket_path() const { return impl_->socket_path; }

// Ends in one of three ways: an error, an empty Acquired when the arguments went to a running
// primary, or an Acquired holding the channel when this process became the primary.
Result<InstanceChannel::Acquired> InstanceChannel::acquire(std::string_view identifier,
                                                           const std::vector<std::string>& argv,
                                                           const std::string& cwd, Handover on_handover,
                                                           std::optional<std::filesystem::path> runtime_dir,
                                                           std::chrono::milliseconds peer_deadline) {
  std::filesystem::path base;
  std::string name(identifier);
  if (runtime_dir) {
    base = *runtime_dir;
  } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    base = xdg;
  } else {
    // /tmp is shared by all users: the name carries the user id.
    base = "/tmp";
    // For example, identifier "app" and user id 1000 give /tmp/app-1000.
    name += "-" + std::to_string(::getuid());
  }
  auto dir = private_dir(base, name);
  if (!dir) return std::unexpected(dir.error());

  auto impl = std::make_unique<Impl>();
  impl->socket_path = *dir / "instance.sock";
  std::filesystem::path lock_path = *dir / "instance.lock";
  // The lock file is never deleted: a process could otherwise lock a new file of the same name
  // while another still holds the old one. O_CLOEXEC lets the lock go on a restart in place, so
  // the new program can take it.
  impl->lock = base::UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!impl->lock) return std::unexpected(os_error("cannot open " + lock_path.string()));
  // The kernel drops the lock when its holder dies, so a crash leaves no stale primary behind.
  // LOCK_NB makes a held lock an immediate answer instead of a wait.
  if (::flock(impl->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(os_error("cannot lock " + lock_path.string()));
    if (auto handed = hand_over(impl->socket_path, argv, cwd); !handed) return std::unexpected(handed.error());
    return Acquired{};
  }

  auto address = address_of(impl->socket_path);
  if (!address) return std::unexpected(address.error());
  ::unlink(impl->socket_path.c_str());  // left by a primary that died
  impl->listener = base::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listener) return std::unexpected(os_error("cannot create a socket"));
  // bind creates the socket file and fails if the path exists, hence the unlink before it. Only
  // the lock holder gets here, so a live primary's socket is not removed.
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(os_error("cannot bind " + impl->socket_path.string()));
  }
  ::chmod(impl->socket_path.c_str(), 0600);
  if (::listen(impl->listener.get(), 8) != 0) return std::unexpected(os_error("cannot listen"));
  impl->stop = base::UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!impl->stop) return std::unexpected(os_error("cannot create an event descriptor"));
  // The handler and deadline are set before the thread starts, because serve() reads them without
  // locking.
  impl->on_handover = std::move(on_handover);
  impl->peer_deadline = peer_deadline;
  // Moving the unique_ptr into the channel leaves the Impl at the same address, and the destructor
  // joins the thread before the Impl goes, so this pointer stays valid throughout.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->serve(); });
  return Acquired{std::unique_ptr<InstanceChannel>(new InstanceChannel(std::move(impl)))};
}

// Every descriptor closes on exec, whoever opened it: helper processes that
// talk to this one over an inherited socket (the web view's) see it end and
// go, instead of living on beside the new program.
static void close_all_on_exec() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", the standard streams, which the new program inherits, and the descriptor
    // of this listing, which closedir closes.
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

// Returns only on failure; on success the new program replaces this one under the same process id.
// `args` includes the program name as its first element, and `program` is used as a path, without
// a PATH search. Entries in `extra` override inherited variables. After a failure the descriptors
// stay marked close-on-exec.
Error restart_in_place(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& extra) {
  if (program.empty() || args.empty()) return Error{"no program to restart"};
  close_all_on_exec();
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Filled completely before any pointer into it is taken below, since growing the vector moves
  // its strings and could leave earlier pointers dangling.
  std::vector<std::string> added;
  for (const auto& [name, value] : extra) added.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (char** item = environ; *item; ++item) {
    std::string_view text(*item);
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      // Requiring '=' right after the name matches whole names only: "PATH" replaces "PATH=/bin"
      // but leaves "PATHEXT=x" alone. The size test keeps the index in range.
      replaced = replaced || (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=');
    }
    if (!replaced) envp.push_back(*item);
  }
  for (auto& item : added) envp.push_back(item.data());
  envp.push_back(nullptr);
  ::execve(program.c_str(), argv.data(), envp.data());
  return os_error("cannot restart the program");
}

}  // namespace folivox::framework::detail
