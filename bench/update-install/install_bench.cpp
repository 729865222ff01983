// Installing a 64 MiB package over a program file (temporary file, mode,
// write, fsync, rename, directory fsync), against the same bytes written
// and fsynced to a plain file in the same run. Reported, no target: the
// counter "vs_baseline" is the install's time over the plain write's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "updates/updates.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 64 shifted left by 20 bits is 67,108,864 bytes.
constexpr std::size_t kPackageBytes = 64u << 20;

// Holds the package bytes and the baseline they are compared with. A failed setup shows as an
// empty base or a baseline still at 0, and the benchmark checks both before dividing.
struct Fixture {
  fs::path base;
  std::vector<std::uint8_t> package = std::vector<std::uint8_t>(kPackageBytes, 0x5a);
  double baseline_seconds = 0;

  Fixture() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/folivox-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    base = pattern;
    package[0] = 0x7f;
    // The clock covers opening, truncating, writing, syncing and closing, over three rounds whose
    // mean becomes the baseline; 0.3 s in all gives 0.1 s.
    const auto start = Clock::now();
    constexpr int kRounds = 3;
    for (int i = 0; i < kRounds; ++i) {
      int fd = ::open((base / "plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return;
      // write may accept fewer bytes than asked, so each pass continues from the count already
      // written.
      for (std::size_t done = 0; done < package.size();) {
        ssize_t n = ::write(fd, package.data() + done, package.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::fsync(fd);
      ::close(fd);
    }
    baseline_seconds = std::chrono::duration<double>(Clock::now() - start).count() / kRounds;
  }
  ~Fixture() {
    std::error_code ignored;
    if (!base.empty()) fs::remove_all(base, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_InstallPackage(benchmark::State& state) {
  auto& f = fixture();
  if (f.base.empty() || f.baseline_seconds <= 0) {
    state.SkipWithError("fixture could not be built");
    return;
  }
  // Sits in the same directory as the plain file, so both figures come from the same file system.
  // Nothing creates it beforehand: the first install finds no program there, and later ones
  // replace the previous result.
  const fs::path program = f.base / "folivox";
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto done = folivox::updates::replace_program_file(program, f.package);
    total += std::chrono::duration<double>(Clock::now() - start).count();
    if (!done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.package.size()));
  state.counters["baseline_ms"] = f.baseline_seconds * 1e3;
  // Mean install time over the baseline: 0.75 s for 5 installs is 0.15 s each, and against 0.1 s
  // that gives 1.5.
  state.counters["vs_baseline"] = total / static_cast<double>(state.iterations()) / f.baseline_seconds;
}
// The fixed count limits the run to 5 installs, 320 MiB of package data, instead of letting the
// library choose.
BENCHMARK(BM_InstallPackage)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
