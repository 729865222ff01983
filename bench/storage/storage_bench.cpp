// Opening the local store of an existing profile with 10,000 books (each with
// its book directory), with and without the integrity check that follows an
// unclean end. The fixture is built once per run in a temporary directory.
// Targets: a cold open under 50 ms, the integrity check under 300 ms; the
// counter "vs_target" is the measured time divided by the target.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "storage/recovery.h"
#include "storage/storage.h"
#include "support/bench_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace folivox::storage;
using Clock = std::chrono::steady_clock;

constexpr int kBooks = 10'000;

// The profile all benchmarks here share. base is declared first, so it is destroyed last and the
// directory outlives the other members. ok stays false on an early return from the constructor,
// and each benchmark checks it before using the paths.
struct Fixture {
  folivox::bench::BenchTempDir base;
  fs::path root;
  ProfilePaths paths;
  bool ok = false;

  Fixture() {
    if (!base) return;
    root = base.path() / "data";
    StorageState state(root);
    auto status = initialize_storage(state);
    if (!status) return;
    paths = *profile_paths(root, status->current_profile.id);
    {
      // This scope ends before the storage is shut down, so the statement is destroyed first, then
      // the connection. One transaction spans all the inserts; without it SQLite would commit each
      // of the 10,000 rows separately, making the build far slower.
      auto library = open_database_read_write(paths.library_db);
      if (!library || !library->exec("BEGIN").has_value()) return;
      auto insert = library->prepare(
          "INSERT INTO books (local_book_id, title, author, format, original_extension, sha256, md5, byte_length, "
          "file_relative_path, created_at, modified_at, last_opened_at) "
          "VALUES (?1, ?2, 'An Author', 'epub', 'epub', ?3, ?4, 123456, ?5, ?6, ?6, ?6)");
      if (!insert) return;
      for (int i = 0; i < kBooks; ++i) {
        char id[40], sha[70], md5[40];
        // The counter makes each row's identifiers distinct while keeping their usual lengths: i =
        // 10 gives 0000000a-0000-4000-8000-00000000000a, 36 characters. The hashes are zero-padded
        // to 64 and 32 digits, so every buffer has room for its terminator.
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i, i);
        std::snprintf(sha, sizeof sha, "%064x", i);
        std::snprintf(md5, sizeof md5, "%032x", i);
        (void)insert->reset();
        (void)insert->bind(1, std::string_view(id));
        (void)insert->bind(2, "Book number " + std::to_string(i));
        (void)insert->bind(3, std::string_view(sha));
        (void)insert->bind(4, std::string_view(md5));
        (void)insert->bind(5, std::string("books/") + id + "/book.epub");
        (void)insert->bind(6, std::int64_t{1'700'000'000'000} + i);
        if (!insert->run()) return;
        fs::create_directories(paths.books / id);
        std::ofstream(paths.books / id / "book.epub") << "epub";
      }
      if (!library->exec("COMMIT").has_value()) return;
    }
    // Ending the building session properly is part of the fixture: if the shutdown fails, ok
    // remains false and the benchmarks are skipped.
    ok = prepare_storage_shutdown(state).has_value();
  }
};

// Built on the first call and kept until the program exits. The library may call a benchmark
// function several times while choosing its iteration count, and those calls must not rebuild
// 10,000 books.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Averages the summed seconds over the iterations: 0.12 s over 3 iterations gives 40 ms, which
// against a target of 50 is a vs_target of 0.8. Zero iterations report 0 instead of dividing by
// zero.
void report(benchmark::State& state, double total_seconds, double target_ms) {
  const double ms = state.iterations() > 0 ? total_seconds * 1000.0 / static_cast<double>(state.iterations()) : 0;
  state.counters["ms"] = ms;
  state.counters["target_ms"] = target_ms;
  state.counters["vs_target"] = ms / target_ms;
}

void open_existing_profile(benchmark::State& state, bool unclean) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("fixture could not be built");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    // Each iteration gets a new state object, so no in-memory state carries over from the last
    // one. Its construction lies outside the timed span.
    StorageState storage(f.root);
    const auto start = Clock::now();
    auto status = initialize_storage(storage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Only the initialisation is handed over as the iteration's time; the shutdown below is left
    // out. This requires UseManualTime at the registration.
    state.SetIterationTime(seconds);
    total += seconds;
    // A store that opens in another mode counts as a failure, since its time would not be that of
    // a normal open.
    if (!status || status->storage_mode != StorageMode::kReadWrite) {
      state.SkipWithError("initialisation failed");
      return;
    }
    // Leaves the session flag as the next iteration needs it.
    if (!unclean && !prepare_storage_shutdown(storage).has_value()) {
      state.SkipWithError("shutdown failed");
      return;
    }
  }
  // The unclean target is the sum of the two separate ones: 50 ms for the open and 300 ms for the
  // integrity check.
  report(state, total, unclean ? 350.0 : 50.0);
}

void BM_ColdInitializeAfterCleanEnd(benchmark::State& state) { open_existing_profile(state, false); }
BENCHMARK(BM_ColdInitializeAfterCleanEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ColdInitializeAfterUncleanEnd(benchmark::State& state) { open_existing_profile(state, true); }
BENCHMARK(BM_ColdInitializeAfterUncleanEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_IntegrityCheck(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("fixture could not be built");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // The clock starts before the open, so the figure covers opening the library as well as
    // checking it. A failed open becomes a false result and ends the run through the same branch
    // as a failed check.
    auto library = open_database_read_write(f.paths.library_db);
    auto passed = library ? check_library_integrity(*library) : Result<bool>(false);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    if (!passed || !*passed) {
      state.SkipWithError("integrity check failed");
      return;
    }
  }
  report(state, total, 300.0);
}
BENCHMARK(BM_IntegrityCheck)->UseManualTime()->Unit(benchmark::kMillisecond);

// Baseline of the same run: opening the catalog and reading one row.
void BM_BaselineOpenCatalog(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("fixture could not be built");
    return;
  }
  // Uses the library's own timer, so destroying the catalog object at the end of each pass is
  // counted too.
  for (auto _ : state) {
    auto catalog = open_database_read_write(catalog_path(f.root));
    auto value = catalog ? catalog->query_int64("SELECT count(*) FROM profiles") : SqliteResult<std::int64_t>(0);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_BaselineOpenCatalog)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
