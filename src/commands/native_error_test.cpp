/*
 * Pins what callers of the error record depend on: the code, message and retry flag a constructor
 * yields, and the exact JSON text the front end gets. Records are built from literals or from
 * failures provoked in the file system and the JSON parser, then compared field by field or as
 * whole strings. The later tests follow the rejection path, where a record that cannot be written
 * turns into a plain JSON string. The tests share no state and can run in any order.
 */
#include "commands/native_error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace folivox::commands {
namespace {

// Only the row built by retryable_native_error may carry the flag. The error_code row expects the
// generic category's wording for a missing file, so it depends on the platform's message text.
TEST(NativeError, ConstructorsSetCodeMessageAndRetryable) {
  struct Case {
    NativeError error;
    const char* code;
    const char* message;
    bool retryable;
  };
  const Case cases[] = {
      {native_error("LOG_WRITE_FAILED", "Diagnostic logging operation failed."), "LOG_WRITE_FAILED",
       "Diagnostic logging operation failed.", false},
      {retryable_native_error("AUTH_CLEANUP_REQUIRED", "x."), "AUTH_CLEANUP_REQUIRED", "x.", true},
      {file_operation_error(std::make_error_code(std::errc::no_such_file_or_directory)),
       "FILE_OPERATION_FAILED", "No such file or directory", false},
      {file_operation_error("Permission denied"), "FILE_OPERATION_FAILED", "Permission denied", false},
      {storage_init_error("database is locked"), "STORAGE_INIT_FAILED", "database is locked", false},
      {serialization_error("bad"), "SERIALIZATION_FAILED", "bad", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.message, c.message);
    // The code is streamed here because a bare true/false mismatch would not show which row
    // failed.
    EXPECT_EQ(c.error.retryable, c.retryable) << c.code;
    EXPECT_EQ(to_text(c.error), c.message);
  }
}

TEST(NativeError, RetryableAndPlainDifferOnlyInFlag) {
  auto a = native_error("X_Y", "m.");
  auto b = retryable_native_error("X_Y", "m.");
  EXPECT_NE(a, b);
  // Equality is the defaulted memberwise one, so once the flag is cleared a match proves that code
  // and message were the same from the start.
  b.retryable = false;
  EXPECT_EQ(a, b);
}

TEST(NativeError, LibraryFailuresKeepTheirOwnText) {
  try {
    auto size = std::filesystem::file_size("/nonexistent-dir-folivox/a/b");
    (void)size;
    // FAIL() ends the test when the call unexpectedly succeeds; without it the checks in the
    // handler would be skipped and the test would pass.
    FAIL();
  } catch (const std::filesystem::filesystem_error& e) {
    auto err = file_operation_error(e);
    EXPECT_EQ(err.code, "FILE_OPERATION_FAILED");
    EXPECT_EQ(err.message, e.what());
    EXPECT_FALSE(err.retryable);
  }
  try {
    auto value = nlohmann::json::parse("{");
    (void)value;
    FAIL();
  } catch (const nlohmann::json::exception& e) {
    auto err = serialization_error(e);
    EXPECT_EQ(err.code, "SERIALIZATION_FAILED");
    EXPECT_EQ(err.message, e.what());
  }
}

TEST(NativeError, JsonFormHasThreeKeysInOrder) {
  auto err = native_error("BOOK_NOT_FOUND", "Book not found.");
  EXPECT_EQ(to_json_text(err), R"({"code":"BOOK_NOT_FOUND","message":"Book not found.","retryable":false})");
  EXPECT_EQ(to_json_value(err).dump(), to_json_text(err));
  nlohmann::ordered_json nested = {{"warning", err}};
  EXPECT_EQ(nested.dump(), R"({"warning":{"code":"BOOK_NOT_FOUND","message":"Book not found.","retryable":false}})");
  // nlohmann::json sorts its keys, while ordered_json keeps insertion order. The texts agree
  // because code < message < retryable; a new key placed out of alphabetical order would break
  // this comparison.
  nlohmann::json sorted = err;
  EXPECT_EQ(sorted.dump(), to_json_text(err));
  EXPECT_EQ(to_invoke_error(err).dump(), to_json_text(err));
  EXPECT_EQ(to_json_text(retryable_native_error("A", "b.")), R"({"code":"A","message":"b.","retryable":true})");
}

TEST(NativeError, MessageEscapingRoundTrips) {
  const std::string message = "quote \" backslash \\ line\nbreak \x01 tab\t caf\xc3\xa9 \xe6\x97\xa5";
  auto text = to_json_text(native_error("X", message));
  EXPECT_NE(text.find("\\u0001"), std::string::npos);
  EXPECT_NE(text.find("caf\xc3\xa9"), std::string::npos);  // UTF-8, not escaped
  EXPECT_EQ(nlohmann::json::parse(text)["message"], message);
  // Lower-case hex for control characters without a short escape.
  EXPECT_NE(to_json_text(native_error("X", "\x1f")).find("\\u001f"), std::string::npos);
}

TEST(NativeError, UnwritableRecordBecomesWriterDescription) {
  // Byte 0xff can never occur in UTF-8, so a strict dump throws. to_invoke_error must then answer
  // with the writer's description, which itself has to be writable, hence the final dump.
  auto rejection = to_invoke_error(native_error("X", "bad \xff byte"));
  ASSERT_TRUE(rejection.is_string());
  EXPECT_NE(rejection.get<std::string>().find("invalid UTF-8"), std::string::npos);
  EXPECT_NO_THROW((void)rejection.dump());
}

TEST(NativeError, PlainTextRejectionIsAJsonString) {
  auto rejection = string_to_invoke_error("App commands are only available to the main window");
  ASSERT_TRUE(rejection.is_string());
  EXPECT_EQ(rejection.dump(), R"("App commands are only available to the main window")");
}

}  // namespace
}  // namespace folivox::commands
