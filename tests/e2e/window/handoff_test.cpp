// What the real window hands to the desktop: the service's profile pages go
// to the system browser (the host, writing down what it was given), as
// "Delete Account" and "Link Account" ask; a PNG the page saves lands in the
// download folder under its name, numbered rather than replacing the first,
// and a download of another address is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "smoke_support.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#ifdef FOLIVOX_WINDOW_PROGRAM

std::optional<Json> fixture_entry(const std::vector<Json>& log, std::string_view event) {
  for (const Json& e : log) {
    if (e.value("event", "") == event) return e["metadata"];
  }
  return std::nullopt;
}

std::string first_line(const fs::path& file, Process& program) {
  auto deadline = std::chrono::steady_clock::now() + kStart;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    std::string line;
    if (std::getline(in, line) && !in.eof()) return line;
    if (program.wait(0ms)) break;
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

TEST(HandOff, TheServiceProfilePagesGoToTheSystemBrowser) {
  testing::TempDir dir;
  ServiceProgram setup = service_program(dir.path(), {"books"});
  ASSERT_TRUE(setup.failure.empty()) << setup.failure;
  const fs::path root = dir.path();
  const fs::path opened = root / "opened.txt";
  fs::create_directories(root / "data" / "applications");
  std::ofstream(root / "data" / "applications" / "fixture-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fixture Browser\nExec=" << FOLIVOX_WINDOW_HOST
      << " --fixture-open-url " << opened.string() << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
  std::ofstream(root / "config" / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=fixture-browser.desktop\n";
  setup.env["FOLIVOX_FIXTURE_MODE"] = "profiles";
  const fs::path output = root / "program.out";

  Process program = spawn({FOLIVOX_WINDOW_PROGRAM}, setup.env, root / "books", output);
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(wait_log_event(setup.logs, "fixture.profiles", 1, program)) << output_tail(output);
  auto answered = fixture_entry(read_log_dir(setup.logs), "fixture.profiles");
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->value("ok", false)) << answered->dump();
  EXPECT_EQ(first_line(opened, program), setup.service->base_url() + "/library/profiles") << output_tail(output);

  program.terminate();
  EXPECT_EQ(program.wait(kStart), 0) << output_tail(output);
}

TEST(HandOff, APageSavedPngLandsInTheDownloadFolderAndNeverReplacesAFile) {
  testing::TempDir dir;
  ServiceProgram setup = service_program(dir.path(), {"books"});
  ASSERT_TRUE(setup.failure.empty()) << setup.failure;
  const fs::path root = dir.path();
  const fs::path downloads = root / "home" / "Saved";
  fs::create_directories(downloads);
  std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Saved\"\n";
  setup.env["FOLIVOX_FIXTURE_MODE"] = "download";
  const fs::path output = root / "program.out";

  Process program = spawn({FOLIVOX_WINDOW_PROGRAM}, setup.env, root / "books", output);
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(wait_log_event(setup.logs, "fixture.download", 1, program)) << output_tail(output);
  const fs::path first = downloads / "QRCode.png", second = downloads / "QRCode (1).png";
  auto deadline = std::chrono::steady_clock::now() + kStart;
  while (!(fs::exists(first) && fs::exists(second)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  // both saves are whole PNG files
  for (const fs::path& saved : {first, second}) {
    ASSERT_TRUE(fs::exists(saved)) << saved << "\n" << output_tail(output);
    std::ifstream in(saved, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
  }
  EXPECT_EQ(fs::file_size(first), fs::file_size(second));
  EXPECT_FALSE(fs::exists(downloads / "other.png"));
  EXPECT_FALSE(fs::exists(root / "home" / "other.png"));
  program.terminate();
  program.wait(kStart);
  // the outside address never becomes a download: the view refuses to go there
  const std::string tail = output_tail(output);
  EXPECT_TRUE(tail.find("download refused") != std::string::npos || tail.find("refused a navigation to https://downloads.invalid") != std::string::npos)
      << tail;
}

#endif  // FOLIVOX_WINDOW_PROGRAM

}  // namespace
}  // namespace folivox::window_tests
