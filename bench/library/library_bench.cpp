// The native library at size: a page of 50 from 10,000 books (each with
// reading progress and a cover, a third with transfers, a fifth with sync
// errors), a search over all of them, and serving a 1 MiB cover. Targets: a page under 2 ms, a search under 10 ms, a cover
// under 2 ms; the counter "vs_target" is the measured time divided by the
// target, "vs_baseline" the time divided by the guard and connection that
// every listing pays, measured in the same run. The fixture is built once
// per run in a temporary directory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "library/library.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using namespace folivox;
using Clock = std::chrono::steady_clock;

constexpr int kBooks = 10'000;

std::string id_of(int i) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i, i);
  return id;
}

struct Fixture {
  fs::path base;
  std::unique_ptr<storage::StorageState> state;
  fs::path library_db;
  std::string cover_uri;
  double baseline_ms = 0;  // the guard and one library connection
  bool ok = false;

  bool run(storage::Statement& statement) { return statement.run().has_value() && statement.reset().has_value(); }

  // What every listing pays before its own statements, measured in the same
  // run so that the results can be read against this machine's speed.
  bool measure_baseline() {
    constexpr int kRounds = 200;
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      auto access = storage::require_library_ready(*state);
      if (!access) return false;
      auto library = storage::open_database_read_write(access->paths.library_db);
      if (!library || !library->query_int64("SELECT 1").has_value()) return false;
    }
    baseline_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRounds;
    return true;
  }

  Fixture() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/folivox-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    base = pattern;
    state = std::make_unique<storage::StorageState>(base / "data");
    auto status = storage::initialize_storage(*state);
    if (!status) return;
    auto paths = storage::profile_paths(state->root(), status->current_profile.id);
    if (!paths) return;
    library_db = paths->library_db;
    auto library = storage::open_database_read_write(library_db);
    if (!library || !library->exec("BEGIN").has_value()) return;
    auto book = library->prepare(
        "INSERT INTO books (local_book_id, remote_book_id, title, author, format, original_extension, sha256, md5, "
        "byte_length, file_relative_path, cover_relative_path, download_status, created_at, modified_at, "
        "last_opened_at) VALUES (?1, ?2, ?3, ?4, 'epub', 'epub', ?5, ?6, 123456, ?7, ?8, ?9, ?10, ?10, ?11)");
    auto progress = library->prepare(
        "INSERT INTO book_progress (local_book_id, locator_json, reading_percentage, modified_at) "
        "VALUES (?1, '{}', ?2, 1)");
    auto transfer = library->prepare(
        "INSERT INTO file_transfers (local_book_id, direction, status, completed_bytes, total_bytes, "
        "bind_idempotency_key, created_at, updated_at) VALUES (?1, 'upload', ?2, ?3, 123456, 'k', 1, 1)");
    auto error = library->prepare(
        "INSERT INTO sync_errors (local_book_id, code, message, request_id, retryable, occurred_at) "
        "VALUES (?1, 'SYNC_FAILED', 'The transfer failed.', 'req', 1, ?2)");
    if (!book || !progress || !transfer || !error) return;
    static const char* kTransferStates[] = {"pending", "transferring", "paused", "failed", "complete"};
    for (int i = 0; i < kBooks; ++i) {
      const std::string id = id_of(i);
      char sha[70], md5[40];
      std::snprintf(sha, sizeof sha, "%064x", i);
      std::snprintf(md5, sizeof md5, "%032x", i);
      (void)book->bind(1, id);
      if (i % 4 == 0) {
        (void)book->bind_null(2);
      } else {
        (void)book->bind(2, "remote-" + std::to_string(i));
      }
      (void)book->bind(3, "Book number " + std::to_string(i));
      (void)book->bind(4, "Author " + std::to_string(i % 100));
      (void)book->bind(5, std::string_view(sha));
      (void)book->bind(6, std::string_view(md5));
      (void)book->bind(7, "books/" + id + "/book.epub");
      (void)book->bind(8, "covers/" + id + ".jpg");
      (void)book->bind(9, i % 7 == 0 ? "remote" : "local");
      (void)book->bind(10, std::int64_t{1'700'000'000'000} + i);
      if (i % 3 == 0) {
        (void)book->bind(11, std::int64_t{1'700'000'100'000} + i);
      } else {
        (void)book->bind_null(11);
      }
      if (!run(*book)) return;
      (void)progress->bind(1, id);
      (void)progress->bind(2, static_cast<std::int64_t>(i % 2));
      if (!run(*progress)) return;
      if (i % 3 == 0) {
        (void)transfer->bind(1, id);
        (void)transfer->bind(2, kTransferStates[i % 5]);
        (void)transfer->bind(3, std::int64_t{i * 10});
        if (!run(*transfer)) return;
      }
      if (i % 5 == 0) {
        for (int k = 0; k < 3; ++k) {
          (void)error->bind(1, id);
          (void)error->bind(2, std::int64_t{1000 + k});
          if (!run(*error)) return;
        }
      }
    }
    book = {};
    progress = {};
    transfer = {};
    error = {};
    if (!library->exec("COMMIT").has_value()) return;
    for (int i = 0; i < kBooks; ++i) std::ofstream(paths->covers / (id_of(i) + ".jpg")) << "jpeg";
    // One real 1 MiB cover.
    const std::string big = id_of(kBooks - 1);
    std::ofstream(paths->covers / (big + ".jpg"), std::ios::binary) << std::string(1 << 20, 'c');
    cover_uri = "folivox-cover://localhost/" + big;
    ok = measure_baseline();
  }
  ~Fixture() {
    state.reset();
    std::error_code ignored;
    if (!base.empty()) fs::remove_all(base, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void report(benchmark::State& state, double total_seconds, double target_ms) {
  const double ms = state.iterations() > 0 ? total_seconds * 1000.0 / static_cast<double>(state.iterations()) : 0;
  state.counters["ms"] = ms;
  state.counters["target_ms"] = target_ms;
  state.counters["vs_target"] = ms / target_ms;
  state.counters["vs_baseline"] = ms / fixture().baseline_ms;
}

void list_page(benchmark::State& state, std::optional<std::string_view> search, bool recent, std::uint32_t offset,
               double target_ms) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("fixture could not be built");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto page = library::list_library_books(*f.state, search, recent, offset, 50);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    if (!page || page->items.empty()) {
      state.SkipWithError("listing failed");
      return;
    }
    benchmark::DoNotOptimize(page);
  }
  report(state, total, target_ms);
}

void BM_FirstPage(benchmark::State& state) { list_page(state, std::nullopt, false, 0, 2.0); }
BENCHMARK(BM_FirstPage)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MiddlePage(benchmark::State& state) { list_page(state, std::nullopt, false, 5000, 2.0); }
BENCHMARK(BM_MiddlePage)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RecentPage(benchmark::State& state) { list_page(state, std::nullopt, true, 0, 2.0); }
BENCHMARK(BM_RecentPage)->UseManualTime()->Unit(benchmark::kMicrosecond);

// About one book in nine matches, all late in the order: the page reads 80%
// of the rows and the count all of them.
void BM_Search(benchmark::State& state) { list_page(state, "number 1", false, 0, 10.0); }
BENCHMARK(BM_Search)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One match: every row is read to the end of the order.
void BM_SearchOneMatch(benchmark::State& state) { list_page(state, "number 4242", false, 0, 10.0); }
BENCHMARK(BM_SearchOneMatch)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Matches by author, in the recent view.
void BM_SearchRecentByAuthor(benchmark::State& state) { list_page(state, "author 7", true, 0, 10.0); }
BENCHMARK(BM_SearchRecentByAuthor)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The sync state looks at every queued change for each listed book (the
// queue has no index by book), so a page costs more while many changes wait.
void BM_FirstPageWith200QueuedChanges(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("fixture could not be built");
    return;
  }
  auto library = storage::open_database_read_write(f.library_db);
  if (!library) {
    state.SkipWithError("library could not be opened");
    return;
  }
  auto insert = library->prepare(
      "INSERT INTO sync_outbox (mutation_id, device_id, entity_type, entity_id, operation, modified_at, "
      "payload_json, created_at, blocked) VALUES (?1, ?1, 'book', ?2, 'upsert', 1, '{}', 1, ?3)");
  if (!insert) {
    state.SkipWithError("queue could not be filled");
    return;
  }
  for (int i = 0; i < 200; ++i) {
    (void)insert->bind(1, id_of(1'000'000 + i));
    (void)insert->bind(2, id_of(i * 50));
    (void)insert->bind(3, std::int64_t{i % 2});
    (void)f.run(*insert);
  }
  list_page(state, std::nullopt, false, 0, 2.0);
  (void)library->exec("DELETE FROM sync_outbox");
}
BENCHMARK(BM_FirstPageWith200QueuedChanges)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ServeCover1MiB(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("fixture could not be built");
    return;
  }
  const library::CoverRequest request{"GET", f.cover_uri, {{"Origin", "folivox-app://localhost"}}};
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto response = library::serve_cover(*f.state, request);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    if (response.status != 200 || response.body.size() != (1u << 20)) {
      state.SkipWithError("serving failed");
      return;
    }
    benchmark::DoNotOptimize(response);
  }
  report(state, total, 2.0);
}
BENCHMARK(BM_ServeCover1MiB)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
