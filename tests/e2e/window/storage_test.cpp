// A PDF converted by the fake service in the real window, its EPUB on a
// second loopback origin: the fake's object store reached as "localhost"
// while the service is 127.0.0.1. The fake answers no CORS for the program's
// page, so only the web view's allow-list (FOLIVOX_OBJECT_STORAGE_ORIGINS)
// lets the page read the file. Both runs trust the test certificate for that
// name, so the allow-list is the one difference between them. The reader
// check's page driver clicks through "Convert to Text" and "View Now" and
// logs what follows ("check.*").
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "smoke_support.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#if defined(FOLIVOX_READER_PROGRAM) && defined(FOLIVOX_READER_BOOKS)

constexpr const char* kStorageHost = "localhost";

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program with text.pdf on its command line; the fake holds the paged
// book as the converted EPUB and reports the conversion done with its
// address on the storage origin.
struct ConversionRun {
  explicit ConversionRun(bool allow_listed) : setup(service_program(dir.path(), {"books"})) {
    if (!setup.failure.empty()) return;
    const testing::FakeService& service = *setup.service;
    if (auto off = service.request("POST", "/__fake/cors", R"({"appOrigin":false})"); !off || off->status != 200) {
      setup.failure = "cors switch: " + (off ? off->body : off.error());
      return;
    }
    const Json seed = {{"objects", {{{"name", "converted.epub"},
                                     {"content", base64(file_bytes(fs::path(FOLIVOX_READER_BOOKS) / "paged.epub"))}}}}};
    auto seeded = service.request("POST", "/__fake/sync/seed", seed.dump());
    if (!seeded || seeded->status != 200) {
      setup.failure = "seed: " + (seeded ? seeded->body : seeded.error());
      return;
    }
    file_id = Json::parse(seeded->body)["objects"][0].value("fileId", "");
    storage_origin = "https://" + std::string(kStorageHost) + ":" + std::to_string(service.port());
    epub_url = storage_origin + "/__oss/public/" + file_id;
    const std::string status = "/api/bookshelves/books/toepub/:bookId";
    auto reply = [](Json data) { return Json{{"code", 0}, {"data", std::move(data)}}; };
    const Json scenario = {
        {"rules",
         {// The guest's file is on the service already: nothing goes up first.
          {{"method", "GET"}, {"path", "/api/bookshelves/books/brief"}, {"status", 200},
           {"body", reply(Json::array({{{"bookId", "any"}, {"deletedFile", false}}}))}},
          {{"method", "GET"}, {"pathPattern", status}, {"times", 1}, {"status", 200}, {"body", reply({{"epubStatus", 0}})}},
          {{"method", "GET"}, {"pathPattern", status}, {"times", 1}, {"status", 200},
           {"body", reply({{"epubStatus", 1}, {"status", "parsing_pdf"}, {"current", 45}, {"total", 90}, {"updatedAt", 10}})}},
          {{"method", "GET"}, {"pathPattern", status}, {"status", 200},
           {"body", reply({{"epubStatus", 2}, {"updatedAt", 20}, {"epubUrl", epub_url}})}}}}};
    if (auto set = service.set_scenario(scenario); !set) {
      setup.failure = "scenario: " + set.error();
      return;
    }
    setup.env["FOLIVOX_WEBVIEW_TRUSTED_CERT_HOSTS"] = kStorageHost;
    if (allow_listed) setup.env["FOLIVOX_OBJECT_STORAGE_ORIGINS"] = storage_origin;
    const fs::path book = dir.path() / "books" / "text.pdf";
    fs::copy_file(fs::path(FOLIVOX_READER_BOOKS) / "text.pdf", book);
    setup.env["FOLIVOX_FIXTURE_MODE"] = "conversion";
    setup.env["FOLIVOX_WEBVIEW_CONSOLE"] = "1";
    output = dir.path() / "app.out";
    app = spawn({FOLIVOX_READER_PROGRAM, book.string()}, setup.env, dir.path() / "books", output);
  }

  // The driver's entry for `step` (or none: see wait_check_step).
  std::optional<Json> wait_step(std::string_view step, std::string& failure, std::string_view other = {}) {
    return wait_check_step(setup.logs, app, step, failure, other);
  }

  // The requests for the EPUB, by the name they were sent to.
  std::vector<Json> epub_requests() const {
    std::vector<Json> found;
    auto requests = setup.service->requests();
    if (!requests) return found;
    for (const Json& r : *requests) {
      if (r.value("method", "") == "GET" && r.value("path", "") == "/__oss/public/" + file_id) found.push_back(r);
    }
    return found;
  }

  std::size_t opened_books() const {
    std::size_t count = 0;
    for (const Json& e : read_log_dir(setup.logs)) {
      count += frontend_event(e, "reader.open") && e["metadata"].value("status", "") == "succeeded";
    }
    return count;
  }

  void stop() {
    app.terminate();
    EXPECT_EQ(app.wait(kStart), 0) << output_tail(output);
  }

  testing::TempDir dir;
  ServiceProgram setup;
  std::string file_id, storage_origin, epub_url;
  fs::path output;
  Process app;
};

TEST(ProgramServiceStorage, ViewNowOpensTheConvertedEpubDownloadedFromAnAllowListedStorageOrigin) {
  ConversionRun run(true);
  ASSERT_TRUE(run.setup.failure.empty()) << run.setup.failure;
  ASSERT_GT(run.app.pid(), 0);
  std::string failure;

  auto ready = run.wait_step("reader_ready", failure);
  ASSERT_TRUE(ready) << failure << "\n" << output_tail(run.output);
  auto switched = run.wait_step("switched", failure, "switch_failed");
  ASSERT_TRUE(switched) << failure << "\n" << output_tail(run.output);
  // The EPUB took the PDF's place in the same page, with a fresh load.
  EXPECT_NE(switched->value("ids", ""), ready->value("ids", "")) << switched->dump();
  EXPECT_EQ(switched->value("forceReload", ""), "true") << switched->dump();
  EXPECT_TRUE(switched->value("samePage", false)) << switched->dump();
  // The paged book's own heading: the file came from the store, not from the PDF.
  EXPECT_EQ(switched->value("heading", ""), "Chapter 1") << switched->dump();

  const std::vector<Json> fetched = run.epub_requests();
  ASSERT_FALSE(fetched.empty());
  EXPECT_EQ(fetched.front()["headers"].value("host", ""), run.storage_origin.substr(std::string("https://").size()));
  // The PDF and then the EPUB.
  for (auto deadline = std::chrono::steady_clock::now() + 20s; run.opened_books() < 2 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_GE(run.opened_books(), 2u);
  run.stop();
}

TEST(ProgramServiceStorage, WithoutTheStorageOriginOnTheAllowListTheDownloadFailsAndThePdfStaysOpen) {
  ConversionRun run(false);
  ASSERT_TRUE(run.setup.failure.empty()) << run.setup.failure;
  ASSERT_GT(run.app.pid(), 0);
  std::string failure;

  auto ready = run.wait_step("reader_ready", failure);
  ASSERT_TRUE(ready) << failure << "\n" << output_tail(run.output);
  auto failed = run.wait_step("switch_failed", failure, "switched");
  ASSERT_TRUE(failed) << failure << "\n" << output_tail(run.output);
  EXPECT_EQ(failed->value("ids", ""), ready->value("ids", "")) << failed->dump();
  EXPECT_TRUE(failed->value("samePage", false)) << failed->dump();
  EXPECT_TRUE(failed->value("viewOpen", false)) << failed->dump();
  // The request went out under a trusted certificate; the page could not read the answer.
  EXPECT_FALSE(run.epub_requests().empty());
  run.stop();
}

#endif

}  // namespace
}  // namespace folivox::window_tests
