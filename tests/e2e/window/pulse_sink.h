// A private sound server for the real-window tests: a PulseAudio daemon with
// its own runtime folder and socket whose only (so default) sink is a null
// sink, and a recorder of that sink's monitor. Nothing of the machine's own
// sound setup is touched; the daemon ends with its owner.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "smoke_support.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {

constexpr const char* kSinkName = "folivox_window_sink";

class PulseSink {
 public:
  // A running daemon, or why there is none (not installed, refused to start).
  static std::pair<std::optional<PulseSink>, std::string> start() {
    if (!program_on_path("pulseaudio") || !program_on_path("parec") || !program_on_path("pactl")) {
      return {std::nullopt, "pulseaudio, parec or pactl is not installed"};
    }
    PulseSink sink;
    const fs::path root = sink.dir_.path();
    fs::create_directories(root / "runtime");
    fs::create_directories(root / "home");
    ::chmod((root / "runtime").c_str(), 0700);
    sink.socket_ = root / "runtime" / "native";
    sink.daemon_ = spawn({which("pulseaudio"), "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                          "--disable-shm=yes", "--log-target=stderr",
                          "-L", "module-native-protocol-unix socket=" + sink.socket_.string() + " auth-anonymous=1",
                          "-L", std::string("module-null-sink sink_name=") + kSinkName},
                         sink.env(), root, root / "daemon.out");
    if (sink.daemon_.pid() <= 0) return {std::nullopt, "pulseaudio could not be started"};
    // Up once a client sees the sink as the default one.
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      if (sink.daemon_.wait(0ms)) break;
      if (fs::exists(sink.socket_) && sink.default_sink() == kSinkName) return {std::move(sink), ""};
      std::this_thread::sleep_for(100ms);
    }
    return {std::nullopt, "pulseaudio did not come up: " + output_tail(root / "daemon.out", 800)};
  }

  PulseSink(PulseSink&&) = default;
  PulseSink& operator=(PulseSink&&) = default;

  std::string server() const { return "unix:" + socket_.string(); }
  // What a client of this daemon needs in its environment.
  void give_to(std::map<std::string, std::string>& env) const {
    env["PULSE_SERVER"] = server();
    env["PULSE_RUNTIME_PATH"] = (dir_.path() / "runtime").string();
  }

  // Records the sink's monitor as raw 16-bit stereo into a new file until
  // stop_recording(); `name` tells recordings apart.
  bool start_recording(const std::string& name = "monitor") {
    recording_ = dir_.path() / (name + ".raw");
    recorder_ = spawn({which("parec"), "--device=" + std::string(kSinkName) + ".monitor", "--format=s16le",
                       "--rate=44100", "--channels=2", "--raw", "--latency-msec=50", recording_.string()},
                      env(), dir_.path(), dir_.path() / "parec.out");
    return recorder_.pid() > 0;
  }
  void stop_recording() {
    recorder_.terminate();
    if (!recorder_.wait(10s)) recorder_.kill();
  }
  // The root mean square of the recording so far, 0-32768 (0: silence or nothing).
  double recorded_rms() const {
    std::ifstream in(recording_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t samples = bytes.size() / 2;
    if (samples == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < samples; ++i) {
      std::int16_t s = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                 (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
      sum += static_cast<double>(s) * s;
    }
    return std::sqrt(sum / static_cast<double>(samples));
  }
  std::size_t recorded_bytes() const {
    std::error_code error;
    auto size = fs::file_size(recording_, error);
    return error ? 0 : static_cast<std::size_t>(size);
  }
  std::string daemon_output() const { return output_tail(dir_.path() / "daemon.out", 1500); }

  ~PulseSink() {
    recorder_.kill();
    daemon_.terminate();
    if (!daemon_.wait(5s)) daemon_.kill();
  }

 private:
  PulseSink() = default;

  static std::string which(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
      std::size_t end = dirs.find(':', at);
      if (end == std::string::npos) end = dirs.size();
      fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
      at = end + 1;
    }
    return {};
  }
  static bool program_on_path(const std::string& name) { return !which(name).empty(); }

  std::map<std::string, std::string> env() const {
    const fs::path root = dir_.path();
    return {{"HOME", (root / "home").string()},
            {"XDG_RUNTIME_DIR", (root / "runtime").string()},
            {"PULSE_RUNTIME_PATH", (root / "runtime").string()},
            {"PULSE_SERVER", "unix:" + socket_.string()},
            {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
            // No session bus for the daemon either.
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string()}};
  }

  std::string default_sink() const {
    const fs::path out = dir_.path() / "pactl.out";
    fs::remove(out);
    Process info = spawn({which("pactl"), "get-default-sink"}, env(), dir_.path(), out);
    if (info.pid() <= 0 || info.wait(10s) != 0) return {};
    std::string line = first_line(out);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
  }

  testing::TempDir dir_;
  fs::path socket_;
  fs::path recording_;
  Process daemon_;
  Process recorder_;
};

}  // namespace folivox::window_tests
