// Byte-level mutations of valid documents through every strict reader: no
// crash, and whatever a reader accepts survives its writer unchanged.
#include <gtest/gtest.h>

#include <random>

#include "commands/service_replies.h"
#include "commands/update_records.h"

namespace folivox::commands {
namespace {

// Applies one to four random edits and returns the damaged copy. The pieces are JSON punctuation,
// digits, letters used in escapes and literals, and two bytes that break UTF-8 when they stand
// alone. The order of the rng draws is part of the test data: another draw, or a changed order,
// gives different texts for the same seed.
std::string mutate(std::string text, std::mt19937& rng) {
  static const char kPieces[] = "{}[]\",:0123456789.eE-+ \n\\utfnl\xff\xc3";
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    // The position may equal the size, which lets an insert append at the end. The other edits
    // need an existing byte, so they check at < size and do nothing there or on an empty text.
    const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    switch (rng() % 4) {
      case 0:  // insert
        // sizeof counts the literal's terminating NUL, so one is subtracted to keep it out of the
        // choices.
        text.insert(at, 1, kPieces[rng() % (sizeof kPieces - 1)]);
        break;
      case 1:  // delete
        if (at < text.size()) text.erase(at, 1 + rng() % 3);
        break;
      case 2:  // replace
        if (at < text.size()) text[at] = kPieces[rng() % (sizeof kPieces - 1)];
        break;
      default:  // duplicate a slice
        if (at < text.size()) text.insert(at, text.substr(at, 1 + rng() % 8));
        break;
    }
  }
  return text;
}

TEST(ReaderMutation, ReadersSurviveMutatedInput) {
  const std::string seeds[] = {
      R"({"version":2,"credentials":{"accessToken":"YQ==","guestRefreshToken":"Yg=="}})",
      R"({"inner_version":18,"channel":"stable"})",
      R"({"width":1180.0,"height":760.5})",
      R"({"code":0,"data":{"needUpdate":1,"url":"https://u","forceUpdate":0,"innerVersion":9,"content":"c"}})",
      R"({"code":"0","msg":"ok","data":{"userToken":"a","refreshToken":"b","userTokenExpire":1,"userId":"u"}})",
  };
  // A fixed seed makes a failure repeatable: 4000 rounds over 5 seeds always give the same 20000
  // texts.
  std::mt19937 rng(20240517);
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    for (const auto& seed : seeds) {
      const std::string text = mutate(seed, rng);
      if (auto file = read_credential_file(text)) {
        ++accepted;
        auto written = write_credential_file(*file);
        ASSERT_TRUE(written) << text;
        EXPECT_EQ(read_credential_file(*written).value(), *file) << text;
      }
      if (auto state = read_mandatory_state(text)) {
        auto written = write_mandatory_state(*state);
        ASSERT_TRUE(written) << text;
        EXPECT_EQ(read_mandatory_state(*written).value(), *state) << text;
      }
      // Unlike the two writers above, this one may refuse a size its reader accepted; the round
      // trip is checked only when text was written.
      if (auto size = read_saved_size(text)) {
        auto written = write_saved_size(*size);
        if (written) {
          EXPECT_EQ(read_saved_size(*written).value(), *size) << text;
        }
      }
      // From here on the results are dropped: these readers pass as long as they neither crash nor
      // throw.
      if (auto reply = read_pc_upgrade_response(text); reply && reply->data) (void)read_pc_upgrade(*reply->data);
      (void)api_envelope_from_text<PcTokenData>(text);
      (void)api_envelope_from_text<GuestTokenData>(text);
      (void)auth_error_from_text(text);
    }
  }
  // Guards against an empty pass: if no mutated text were accepted as a credential file, that
  // round-trip check would never have run.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace folivox::commands
