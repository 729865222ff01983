// A 150 MB book named on the real program's command line, under the X
// display in DISPLAY: the fixture page takes the queue, reads the book
// through its token with read_external_file and logs what arrived. The peak
// memory of the program and of the processes it started (WebKit's) is read
// from /proc while they still run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "smoke_support.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#if defined(FOLIVOX_WINDOW_PROGRAM)

constexpr std::size_t kBookBytes = 150u << 20;

struct ProcessPeak {
  long pid = 0;
  std::string name;
  long peak_kb = -1;
};

long status_field_kb(long pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  }
  return -1;
}

// `root` and every process below it.
std::vector<ProcessPeak> process_tree_peaks(long root) {
  const std::vector<long> tree = process_tree(root);
  std::vector<ProcessPeak> peaks;
  for (long pid : tree) {
    peaks.push_back({pid, first_line("/proc/" + std::to_string(pid) + "/comm"), status_field_kb(pid, "VmHWM:")});
  }
  return peaks;
}

struct BookRun {
  testing::TempDir dir;
  fs::path books = dir.path() / "books";
  fs::path logs = dir.path() / "state" / "com.corvelle.reader" / "logs";
  fs::path output = dir.path() / "program.out";
  fs::path book = books / "Large Book.epub";
  std::uint64_t sum = 0;
  std::optional<Json> read;
  std::vector<ProcessPeak> peaks;
  std::optional<int> closer_code, code;

  std::string program_output() const { return output_tail(output); }
};

void run_book(BookRun& run) {
  (void)make_program_tree(run.dir.path(), {"books"});
  {
    std::vector<unsigned char> block(1u << 20);
    std::mt19937_64 random(std::random_device{}());
    std::ofstream out(run.book, std::ios::binary);
    for (std::size_t written = 0; written < kBookBytes; written += block.size()) {
      for (auto& byte : block) {
        byte = static_cast<unsigned char>(random());
        run.sum += byte;
      }
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
  }
  auto env = program_env(run.dir.path());
  Process main = spawn({FOLIVOX_WINDOW_PROGRAM, run.book.string()}, env, run.books, run.output);
  ASSERT_GT(main.pid(), 0);
  ASSERT_TRUE(wait_log_event(run.logs, "fixture.book_read", 1, main)) << run.program_output();
  run.peaks = process_tree_peaks(main.pid());
  for (const auto& entry : read_log_dir(run.logs)) {
    if (entry.value("event", "") == "fixture.book_read") run.read = entry["metadata"];
  }
  // The page is ready now: a further instance makes it close its window.
  (void)wait_log_event(run.logs, "app.ui.ready", 1, main);
  Process closer = spawn({FOLIVOX_WINDOW_PROGRAM}, env, run.books, run.output);
  run.closer_code = closer.wait(kStart);
  run.code = main.wait(kStart);
}

TEST(ProgramHandOver, A150MegabyteBookIsReadThroughItsTokenAsBytes) {
  BookRun run;
  run_book(run);
  ASSERT_TRUE(run.read) << run.program_output();
  const Json& read = *run.read;
  EXPECT_EQ(read["batch"], "open");
  EXPECT_EQ(read["name"], "Large Book.epub");
  EXPECT_EQ(read["error"], nullptr) << read.dump();
  EXPECT_EQ(read["type"], "[object Uint8Array]");
  EXPECT_EQ(read["length"], kBookBytes);
  EXPECT_EQ(read["sum"], run.sum);
  std::printf("book read: %zu bytes in %s ms\n", kBookBytes, read["readMs"].dump().c_str());
  ASSERT_GE(run.peaks.size(), 2u) << "the program and its web process";
  for (const auto& process : run.peaks) {
    std::printf("peak memory: %-16s %7ld MiB\n", process.name.c_str(), process.peak_kb / 1024);
    // One buffer in the program, one array in the page; a number array or a
    // script of that size would be several times the book.
    EXPECT_LT(process.peak_kb, 1600L * 1024) << process.name;
  }
  EXPECT_EQ(run.closer_code, 0);
  EXPECT_EQ(run.code, 0) << run.program_output();
}

#endif

}  // namespace
}  // namespace folivox::window_tests
