/*
 * Runs a Node service as a child process and talks to it over HTTPS. start() lets a helper program
 * prepare a temporary certificate folder, launches the service on that folder and reads its stdout
 * until both ports are known. The resulting object owns the folder, the child and the write end of
 * the child's stdin; its destructor stops the child before the folder goes. The control calls
 * build on request(), which uses a new curl handle per call, and turn a failed transfer or a
 * status other than 200 into an error text.
 */
#include "support/fake_service.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; spawn() passes it on so that children inherit the
// environment.
extern char** environ;

namespace folivox::testing {
namespace {

// The TypeScript loader compiles the service first: seconds on a busy machine.
// Rarely a start stays silent for good, so a silent one is stopped and
// started again, with more time.
constexpr std::chrono::seconds kStartTimeouts[] = {std::chrono::seconds(45), std::chrono::seconds(90)};
const std::string kListening = "FAKE_SERVICE_LISTENING port=";
const std::string kProxyListening = "FAKE_PROXY_LISTENING port=";

// The number after `prefix` on a complete line of `seen`, or 0.
int reported_port(const std::string& seen, const std::string& prefix) {
  auto at = seen.find(prefix);
  if (at == std::string::npos) return 0;
  // Without its newline the line may still be arriving: "port=43" could be the start of
  // "port=4312". Such a line counts as not reported, and the caller tries again after the next
  // read.
  auto end = seen.find('\n', at);
  if (end == std::string::npos) return 0;
  return std::stoi(seen.substr(at + prefix.size(), end - at - prefix.size()));
}

std::expected<int, std::string> spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, which must outlive the spawn call. posix_spawnp
  // takes non-const pointers but does not write through them.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) return std::unexpected("cannot start " + args[0] + ": " + std::strerror(rc));
  return pid;
}

std::expected<int, std::string> wait_exit(int pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return std::unexpected(std::string("waitpid: ") + std::strerror(errno));
  // Follows the shell's convention: exit(3) gives 3, death by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Curl's write callback, called once per received chunk. Returning anything but the chunk's full
// size makes curl abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Ends the child and reaps it, so no zombie stays behind. It gets three seconds to react to
// SIGTERM. A pid of 0 or below must not reach kill(), where it would address process groups.
void stop_child(int pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Once reaped, the pid may belong to another process, so no further signal may be sent.
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// One start of the service: its pid and the two ports, or why not.
struct Started {
  // Plain numbers without a destructor: whoever receives a Started has to stop the child and close
  // stdin_fd.
  int pid = -1;
  int stdin_fd = -1;
  int port = 0;
  int proxy_port = 0;
};

std::expected<Started, std::string> start_once(const TempDir& certs, std::chrono::seconds timeout) {
  const std::string root = FOLIVOX_SOURCE_DIR;
  int out[2];
  int in[2];
  // Close-on-exec keeps these descriptors out of other children. A leaked copy of the stdin write
  // end would hide this process's death from the service.
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
  if (pipe2(in, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return std::unexpected("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry the close-on-exec flag, so the child keeps exactly these
  // two ends, as its stdin and stdout.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const auto key_file = certs.path() / "guest-key";
  const auto update_key_file = certs.path() / "update-public-key";
  auto pid = spawn({"node", "--import", "tsx", root + "/tools/fake-service/main.ts", "--cert-dir",
                    certs.path().string(), "--proxy", "--guest-key-file", key_file.string(), "--update-key-file",
                    update_key_file.string()},
                   &actions);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies now. If this process kept out[1] open, read() below would never
  // report end of file after the child dies.
  close(in[0]);
  close(out[1]);
  if (!pid) {
    close(in[1]);
    close(out[0]);
    return std::unexpected(pid.error());
  }

  // Our end of its stdin stays open for the child's lifetime: when this
  // process dies, the child sees end of input and stops.
  std::string seen;
  Started started{*pid, in[1]};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (started.port == 0 || started.proxy_port == 0) {
    // Recomputed for each round, so that output arriving in small pieces cannot stretch the total
    // wait beyond `timeout`.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    // Zero means the time is up, a negative result an error; both end the wait, and the port check
    // below decides the outcome.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[512];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    // One read may hold half a line or both lines, so the ports are searched in everything
    // received so far.
    seen.append(buf, static_cast<size_t>(n));
    started.port = reported_port(seen, kListening);
    started.proxy_port = reported_port(seen, kProxyListening);
  }
  close(out[0]);
  if (started.port == 0 || started.proxy_port == 0) {
    stop_child(started.pid);
    close(started.stdin_fd);
    return std::unexpected("fake service did not report its port in " + std::to_string(timeout.count()) +
                           " s; output: " + seen);
  }
  return started;
}

}  // namespace

std::expected<FakeService, std::string> FakeService::start() {
  const std::string root = FOLIVOX_SOURCE_DIR;
  TempDir certs;
  // No file actions: the generator shares this process's stdout and stderr, so its own messages
  // stay visible.
  auto gen = spawn({root + "/tools/fake-service/gen-test-ca", certs.path().string()}, nullptr);
  if (!gen) return std::unexpected(gen.error());
  auto gen_rc = wait_exit(*gen);
  if (!gen_rc) return std::unexpected(gen_rc.error());
  if (*gen_rc != 0) return std::unexpected("gen-test-ca failed with status " + std::to_string(*gen_rc));

  std::expected<Started, std::string> started = std::unexpected("not started");
  std::string failures;
  // Both attempts use the same certificate folder. The second runs only if the first failed, and
  // the errors of both are returned together.
  for (auto timeout : kStartTimeouts) {
    if (!failures.empty()) std::fprintf(stderr, "%sstarting it again\n", failures.c_str());
    started = start_once(certs, timeout);
    if (started) break;
    failures += started.error() + "\n";
  }
  if (!started) return std::unexpected(failures);

  // From here the object owns the child: an early return below runs the destructor, which stops
  // it.
  FakeService service(std::move(certs), started->pid, started->port);
  service.proxy_port_ = started->proxy_port;
  service.stdin_fd_ = started->stdin_fd;
  // Written before the first line, so complete by now.
  std::ifstream key(service.certs_.path() / "guest-key");
  // Extraction stops at white space, so a trailing newline does not become part of the key. An
  // empty file fails here.
  if (!(key >> service.guest_key_)) return std::unexpected("fake service wrote no guest key");
  std::ifstream update_key(service.certs_.path() / "update-public-key");
  if (!(update_key >> service.update_public_key_)) return std::unexpected("fake service wrote no update key");
  return service;
}

FakeService::FakeService(TempDir certs, int pid, int port) : certs_(std::move(certs)), pid_(pid), port_(port) {}

FakeService::FakeService(FakeService&& other) noexcept
    : certs_(std::move(other.certs_)),
      pid_(other.pid_),
      port_(other.port_),
      proxy_port_(other.proxy_port_),
      stdin_fd_(other.stdin_fd_),
      guest_key_(std::move(other.guest_key_)),
      update_public_key_(std::move(other.update_public_key_)) {
  // With both set to -1, the destructor of the moved-from object neither stops the child nor
  // closes its stdin.
  other.pid_ = -1;
  other.stdin_fd_ = -1;
}

FakeService::~FakeService() {
  // The child is stopped while its folder still exists; certs_ is destroyed only after this body.
  stop_child(pid_);
  if (stdin_fd_ >= 0) close(stdin_fd_);
}

std::string FakeService::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
std::string FakeService::ws_url() const { return "wss://127.0.0.1:" + std::to_string(port_); }

// Sends one request and waits for the answer. Any HTTP status counts as a reply, 404 and 500
// included; the error case is kept for transfers that fail, such as a refused connection or an
// untrusted certificate.
std::expected<HttpReply, std::string> FakeService::request(const std::string& method, const std::string& path,
                                                           const std::string& body) const {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("curl_easy_init failed");
  HttpReply reply;
  const std::string url = base_url() + path;
  const std::string ca = ca_file().string();
  curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // The star matches every host, so proxy settings from the environment cannot divert the request.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // An empty POST needs this too, so that it goes out with a body of length zero. Curl does not
  // copy the bytes, so `body` must live until the transfer ends. The explicit size lets it contain
  // NUL bytes.
  if (!body.empty() || method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return std::unexpected(std::string("request failed: ") + curl_easy_strerror(rc));
  return reply;
}

std::expected<nlohmann::json, std::string> FakeService::requests() const {
  auto reply = request("GET", "/__fake/requests");
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return std::unexpected("control answered " + std::to_string(reply->status));
  // With exceptions turned off, bad JSON comes back as a discarded value, tested on the next line.
  auto parsed = nlohmann::json::parse(reply->body, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected("request log is not JSON");
  return parsed;
}

std::expected<int, std::string> FakeService::proxy_connections() const {
  auto reply = request("GET", "/__fake/proxy");
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return std::unexpected("control answered " + std::to_string(reply->status));
  auto parsed = nlohmann::json::parse(reply->body, nullptr, false);
  // The order matters: the key is looked up only in a value that parsed, and its type is checked
  // before get<int>() could throw.
  if (parsed.is_discarded() || !parsed.contains("connections") || !parsed["connections"].is_number_integer()) {
    return std::unexpected("proxy count is not JSON");
  }
  return parsed["connections"].get<int>();
}

std::expected<void, std::string> FakeService::set_scenario(const nlohmann::json& scenario) const {
  auto reply = request("POST", "/__fake/scenario", scenario.dump());
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return std::unexpected("scenario refused: " + reply->body);
  return {};
}

std::expected<void, std::string> FakeService::reset() const {
  auto reply = request("POST", "/__fake/reset");
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return std::unexpected("reset refused: " + reply->body);
  return {};
}

}  // namespace folivox::testing
