/*
 * Compares the written JSON of the command records with full golden strings, so a renamed key, a
 * changed order or a dropped null fails here. Two builders supply a minimal profile and book, and
 * tests fill in the optional fields to cover both the null and the present form. Nested records
 * are checked by splicing in the text of the inner record, whose own form is pinned separately.
 * The remaining tests cover the enumeration texts and the failure path of write_json_text.
 */
#include "commands/records.h"

#include <gtest/gtest.h>

namespace folivox::commands {
namespace {

// The fields are given by position, so a new or moved member of Profile must be matched here. The
// negative last timestamp shows that times are signed.
Profile anonymous_profile() {
  return Profile{"0b6f1f4e-8d1c-4a57-9a55-2f7d1c3a9e01", ProfileKind::kAnonymous, std::nullopt, std::nullopt,
                 1700000000000, 1700000000001, -5};
}

// Leaves the optional fields and has_cover at their defaults, so the first golden text shows the
// nulls.
BookItem plain_book() {
  BookItem b;
  b.local_book_id = "b1";
  b.title = "T";
  b.format = "EPUB";
  b.original_extension = "epub";
  b.byte_length = 10;
  b.download_status = "downloaded";
  b.sync_status = "local";
  b.created_at = 1;
  b.modified_at = 2;
  return b;
}

// value() throws when the write failed, which fails the calling test at once instead of comparing
// against an empty string.
std::string text(const auto& record) { return write_json_text(record).value(); }

TEST(Records, ProfileGolden) {
  EXPECT_EQ(text(anonymous_profile()),
            R"({"id":"0b6f1f4e-8d1c-4a57-9a55-2f7d1c3a9e01","kind":"anonymous","accountId":null,)"
            R"("displayName":null,"createdAt":1700000000000,"updatedAt":1700000000001,"lastActivatedAt":-5})");
  Profile account = anonymous_profile();
  account.kind = ProfileKind::kAccount;
  account.account_id = "u1";
  account.display_name = "N\xc3\xa9";
  // The second part uses ordinary literals because a raw string would keep \xc3\xa9 as typed
  // characters instead of the two UTF-8 bytes of the accented letter.
  EXPECT_EQ(text(account),
            R"({"id":"0b6f1f4e-8d1c-4a57-9a55-2f7d1c3a9e01","kind":"account","accountId":"u1",)"
            "\"displayName\":\"N\xc3\xa9\",\"createdAt\":1700000000000,\"updatedAt\":1700000000001,"
            "\"lastActivatedAt\":-5}");
}

TEST(Records, StorageStatusGolden) {
  StorageStatus s{anonymous_profile(), StorageMode::kReadWrite, std::nullopt, RecoveryStatus{}};
  const std::string profile = text(anonymous_profile());
  EXPECT_EQ(text(s), R"({"currentProfile":)" + profile +
                         R"(,"storageMode":"readWrite","recoveryIssue":null,"recovery":{"previousExitUnclean":false,)"
                         R"("interruptedImports":0,"resumableTransfers":0,"warningCode":null}})");
  s.storage_mode = StorageMode::kReadOnly;
  s.recovery_issue = RecoveryIssue{"STORAGE_INTEGRITY_FAILED", "m."};
  // 18446744073709551615 is the largest uint64_t. It must come out digit for digit, which a detour
  // through a signed integer or a double would spoil.
  s.recovery = RecoveryStatus{true, 3, 18446744073709551615ull, "W"};
  EXPECT_EQ(text(s), R"({"currentProfile":)" + profile +
                         R"(,"storageMode":"readOnly","recoveryIssue":{"code":"STORAGE_INTEGRITY_FAILED","message":"m."},)"
                         R"("recovery":{"previousExitUnclean":true,"interruptedImports":3,)"
                         R"("resumableTransfers":18446744073709551615,"warningCode":"W"}})");
}

TEST(Records, BookItemAndPageGolden) {
  BookItem b = plain_book();
  EXPECT_EQ(text(b),
            R"({"localBookId":"b1","remoteBookId":null,"title":"T","author":null,"format":"EPUB",)"
            R"("originalExtension":"epub","byteLength":10,"hasCover":false,"downloadStatus":"downloaded",)"
            R"("syncStatus":"local","transferProgress":null,"transferStatus":null,"syncError":null,"createdAt":1,)"
            R"("modifiedAt":2,"lastOpenedAt":null,"readingProgress":null})");
  b.remote_book_id = "r";
  b.author = "A";
  b.has_cover = true;
  // 255 is the top of uint8_t; neither the record nor its writer limits progress to 100.
  b.transfer_progress = 255;
  b.transfer_status = "uploading";
  // The quotes inside the message must be escaped, the missing request id must still be written as
  // null, and the time may be negative.
  b.sync_error = BookSyncError{7, "b1", "SYNC_X", "bad \"q\"", std::nullopt, true, -1};
  b.last_opened_at = 3;
  // A present zero must be written as 0; testing the value instead of the optional's presence
  // would turn it into null.
  b.reading_progress = 0;
  EXPECT_EQ(text(b),
            R"({"localBookId":"b1","remoteBookId":"r","title":"T","author":"A","format":"EPUB",)"
            R"("originalExtension":"epub","byteLength":10,"hasCover":true,"downloadStatus":"downloaded",)"
            R"("syncStatus":"local","transferProgress":255,"transferStatus":"uploading","syncError":{"id":7,)"
            R"("localBookId":"b1","code":"SYNC_X","message":"bad \"q\"","requestId":null,"retryable":true,)"
            R"("occurredAt":-1},"createdAt":1,"modifiedAt":2,"lastOpenedAt":3,"readingProgress":0})");
  EXPECT_EQ(text(BookPage{}), R"({"items":[],"total":0})");
  // One item with a total of 9 shows that the total is copied from the field, not counted from the
  // list.
  EXPECT_EQ(text(BookPage{{plain_book()}, 9}), R"({"items":[)" + text(plain_book()) + R"(],"total":9})");
}

TEST(Records, SessionViewGolden) {
  SessionView v{AuthStatus::kReauthRequired, anonymous_profile(), std::nullopt, std::nullopt, std::nullopt,
                std::nullopt};
  const std::string profile = text(anonymous_profile());
  EXPECT_EQ(text(v), R"({"status":"reauthRequired","profile":)" + profile +
                         R"(,"accountId":null,"displayName":null,"accessExpiresAt":null,"error":null})");
  // Filling the optionals on the same object checks their present form, with the error nested as a
  // complete record including its retryable flag.
  v.status = AuthStatus::kOffline;
  v.account_id = "a";
  v.display_name = "d";
  v.access_expires_at = 42;
  v.error = native_error("AUTH_OFFLINE", "o.");
  EXPECT_EQ(text(v), R"({"status":"offline","profile":)" + profile +
                         R"(,"accountId":"a","displayName":"d","accessExpiresAt":42,)"
                         R"("error":{"code":"AUTH_OFFLINE","message":"o.","retryable":false}})");
}

// No to_json for lists is needed: the JSON library writes a vector as an array and converts its
// elements through the Profile overload.
TEST(Records, ListOfProfilesIsAnArray) {
  std::vector<Profile> list{anonymous_profile()};
  EXPECT_EQ(text(list), "[" + text(anonymous_profile()) + "]");
}

TEST(Records, EnumerationTextsRoundTrip) {
  const char* statuses[] = {"unavailable", "idle", "authorizing", "exchanging",
                            "authenticated", "offline", "reauthRequired", "failed"};
  // Casting the index ties each text to its enumerator's numeric value in both directions, so
  // swapping two entries in the table or the enumeration fails here. The 8 has to grow with
  // AuthStatus.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(to_string(static_cast<AuthStatus>(i)), statuses[i]);
    EXPECT_EQ(auth_status_from_string(statuses[i]), static_cast<AuthStatus>(i));
  }
  EXPECT_EQ(to_string(ProfileKind::kAccount), "account");
  EXPECT_EQ(to_string(StorageMode::kReadOnly), "readOnly");
  EXPECT_EQ(to_string(CredentialKind::kGuestRefreshToken), "guestRefreshToken");
  EXPECT_EQ(credential_kind_from_string("accessToken"), CredentialKind::kAccessToken);
  // Matching is case-sensitive, so a capital first letter is enough to be refused.
  EXPECT_FALSE(credential_kind_from_string("AccessToken"));
  EXPECT_FALSE(profile_kind_from_string("guest"));
  EXPECT_EQ(storage_mode_from_string("readWrite"), StorageMode::kReadWrite);
}

TEST(Records, UnwritableTextBecomesSerializationFailure) {
  Profile p = anonymous_profile();
  // The byte 0xff is not valid UTF-8. Building the JSON value succeeds; it is the dump that
  // throws, and write_json_text turns that into an error result.
  p.display_name = "\xff";
  auto r = write_json_text(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "SERIALIZATION_FAILED");
  EXPECT_FALSE(r.error().retryable);
}

}  // namespace
}  // namespace folivox::commands
