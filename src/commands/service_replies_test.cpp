/*
 * Pins down how service reply bodies become typed envelopes and which bodies are refused. The
 * cases feed short JSON texts, or values already parsed by nlohmann::json, to the readers and then
 * inspect the result, the payload inside it and single members. Two outcomes are kept apart
 * throughout: an unreadable envelope, which itself tests false, and a readable one whose payload
 * or optional member is empty. The cases share no state, so their order does not matter.
 */
#include "commands/service_replies.h"

#include <gtest/gtest.h>

namespace folivox::commands {
namespace {

using nlohmann::json;

// Each code is spliced in as raw JSON, so the first row gives {"code":0} and the second
// {"code":"0"}. Every row must still parse: an odd code means a reply that is no success, not an
// unreadable one. The 0.0 row matters because nlohmann::json compares 0.0 equal to 0, so a plain
// equality test would let it through.
TEST(ServiceReplies, SuccessCodeIsIntegerZeroOrStringZero) {
  struct Case {
    const char* code;
    bool success;
  };
  const Case cases[] = {{"0", true},    {"\"0\"", true},  {"0.0", false}, {"\"00\"", false}, {"\" 0\"", false},
                        {"false", false}, {"null", false}, {"1", false},   {"-1", false},     {"[0]", false},
                        {"{}", false},    {"\"\"", false}};
  for (const auto& c : cases) {
    auto env = api_envelope_from_text<AnyPayload>(std::string(R"({"code":)") + c.code + "}");
    ASSERT_TRUE(env) << c.code;
    EXPECT_EQ(is_success(*env), c.success) << c.code;
  }
}

TEST(ServiceReplies, EnvelopeRules) {
  // The payload is complete here, so the absent code alone makes the envelope unreadable.
  EXPECT_FALSE((api_envelope_from_text<GuestTokenData>(
      R"({"data":{"guestToken":"a","guestRefreshToken":"b","guestTokenExpire":1}})")));
  // Absent and null data both leave the payload empty without spoiling the envelope, even though
  // this payload type has required members.
  for (const char* body : {R"({"code":0})", R"({"code":0,"data":null})", R"({"code":0,"msg":"ok"})",
                           " \n{\"code\":0}\t\r\n"}) {
    auto env = api_envelope_from_text<GuestTokenData>(body);
    ASSERT_TRUE(env) << body;
    EXPECT_FALSE(env->data) << body;
  }
  // Blank or cut-off text, anything but blanks after the first value, a top level that is no
  // object and a byte that is not UTF-8 all yield no envelope.
  for (const char* body : {"", "   ", R"({"code":0} x)", R"({"code":0}{"code":0})", "[0]", "0", R"({"code":0)",
                           "{\"code\":\"\xff\"}"}) {
    EXPECT_FALSE(api_envelope_from_text<AnyPayload>(body)) << body;
  }
  // A broken payload makes the whole envelope unreadable.
  EXPECT_FALSE(api_envelope_from_text<GuestTokenData>(R"({"code":0,"data":{"guestToken":"a"}})"));
  // Data of the wrong kind is an error, unlike null data, which counts as none.
  EXPECT_FALSE(api_envelope_from_text<GuestTokenData>(R"({"code":0,"data":[1]})"));
}

TEST(ServiceReplies, GuestTokenData) {
  // Neither the code given as text nor the unknown nested member may disturb the payload. The
  // expiry needs more than 32 bits, so narrowing the field would show up here.
  auto env = api_envelope_from_value<GuestTokenData>(json::parse(
      R"({"code":"0","msg":"x","data":{"guestToken":"g","guestRefreshToken":"r","guestTokenExpire":1700000000000,"extra":{"a":1}}})"));
  ASSERT_TRUE(env);
  ASSERT_TRUE(env->data);
  EXPECT_EQ(env->data->guest_token, "g");
  EXPECT_EQ(env->data->guest_refresh_token, "r");
  EXPECT_EQ(env->data->guest_token_expire, 1700000000000);
  EXPECT_FALSE(env->data->guest_refresh_token_expire);
  auto with = api_envelope_from_text<GuestTokenData>(
      R"({"code":0,"data":{"guestToken":"g","guestRefreshToken":"r","guestTokenExpire":-1,"guestRefreshTokenExpire":5}})");
  ASSERT_TRUE(with && with->data);
  EXPECT_EQ(with->data->guest_refresh_token_expire, 5);
}

TEST(ServiceReplies, IntegerMembersAreStrict) {
  // 1.0 and 1e3 are whole in value but floating in form. 9223372036854775808 is one above the
  // signed 64-bit maximum, though it fits unsigned; 18446744073709551616 is 2 to the power 64,
  // which the JSON parser can hold only as a floating number.
  const char* expiries[] = {"\"1700000000000\"", "1.0", "1e3", "9223372036854775808", "true", "null",
                            "18446744073709551616", "[1]"};
  for (const char* e : expiries) {
    std::string body = std::string(R"({"code":0,"data":{"userToken":"a","refreshToken":"b","userTokenExpire":)") + e +
                       R"(,"userId":"u"}})";
    EXPECT_FALSE(api_envelope_from_text<PcTokenData>(body)) << e;
  }
  auto max = api_envelope_from_text<RefreshTokenData>(
      R"({"code":0,"data":{"userToken":"a","refreshToken":"b","userTokenExpire":9223372036854775807}})");
  ASSERT_TRUE(max && max->data);
  EXPECT_EQ(max->data->user_token_expire, 9223372036854775807LL);
  EXPECT_FALSE(max->data->refresh_token_expire);
  // A null optional expiry counts as absent, while a null in the required expiry is refused above.
  auto min = api_envelope_from_text<RefreshTokenData>(
      R"({"code":0,"data":{"userToken":"a","refreshToken":"b","userTokenExpire":-9223372036854775808,"refreshTokenExpire":null}})");
  ASSERT_TRUE(min && min->data);
  EXPECT_FALSE(min->data->refresh_token_expire);
}

TEST(ServiceReplies, PcTokenDataOptionalAndRequiredMembers) {
  // The extra text must bring the brace that closes data, since only the outer one is added here.
  // So base("}") ends in "userTokenExpire":1}} and has no further members.
  auto base = [](const std::string& extra) {
    return R"({"code":0,"data":{"userToken":"a","refreshToken":"b","userTokenExpire":1)" + extra + "}";
  };
  auto none = api_envelope_from_text<PcTokenData>(base(R"(,"userId":"u"})"));
  ASSERT_TRUE(none && none->data);
  EXPECT_FALSE(none->data->nickname);
  EXPECT_FALSE(none->data->guest_migration_status);
  auto nulls = api_envelope_from_text<PcTokenData>(base(R"(,"userId":"u","nickname":null,"guestMigrationStatus":null})"));
  ASSERT_TRUE(nulls && nulls->data);
  EXPECT_FALSE(nulls->data->nickname);
  auto both = api_envelope_from_text<PcTokenData>(base(R"(,"userId":"u","nickname":"N","guestMigrationStatus":"COMPLETED"})"));
  ASSERT_TRUE(both && both->data);
  EXPECT_EQ(both->data->nickname, "N");
  EXPECT_EQ(both->data->guest_migration_status, "COMPLETED");
  EXPECT_FALSE(api_envelope_from_text<PcTokenData>(base("}")));                      // no userId
  EXPECT_FALSE(api_envelope_from_text<PcTokenData>(base(R"(,"userId":5})")));         // number as text
  // An optional member may be absent or null, but a value of the wrong type still spoils the whole
  // envelope.
  EXPECT_FALSE(api_envelope_from_text<PcTokenData>(base(R"(,"userId":"u","nickname":3})")));
  EXPECT_FALSE(api_envelope_from_text<PcTokenData>(base(R"(,"userId":null})")));
}

TEST(ServiceReplies, CreateAuthorization) {
  auto env = api_envelope_from_value<CreateAuthorizationResponse>(json::parse(
      R"({"code":0,"data":{"requestId":"r","authorizationUrl":"https://x/","expiresAt":99}})"));
  ASSERT_TRUE(env && env->data);
  EXPECT_EQ(env->data->request_id, "r");
  EXPECT_EQ(env->data->authorization_url, "https://x/");
  EXPECT_EQ(env->data->expires_at, 99);
  EXPECT_FALSE(api_envelope_from_value<CreateAuthorizationResponse>(
      json::parse(R"({"code":0,"data":{"requestId":"r","expiresAt":99}})")));
  EXPECT_FALSE(api_envelope_from_value<CreateAuthorizationResponse>(json::parse("[]")));
}

TEST(ServiceReplies, AuthErrorResponse) {
  // Unlike in the service envelope, the code is optional here, so an empty object is a readable
  // error.
  auto empty = auth_error_from_text("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->code);
  auto null_code = auth_error_from_text(R"({"code":null,"msg":"m"})");
  ASSERT_TRUE(null_code);
  EXPECT_FALSE(null_code->code);
  auto code = auth_error_from_text(R"({"code":"AUTH_CODE_EXPIRED"})");
  ASSERT_TRUE(code && code->code);
  // The code comes back as JSON text: a string keeps its quotes, while the number 401 stands bare.
  EXPECT_EQ(code_text(*code->code), R"("AUTH_CODE_EXPIRED")");
  EXPECT_EQ(code_text(json(401)), "401");
  EXPECT_FALSE(auth_error_from_text("[]"));
  EXPECT_FALSE(auth_error_from_text("{} {}"));
}

TEST(ServiceReplies, RepeatedMemberKeepsLaterValue) {
  auto env = api_envelope_from_text<AnyPayload>(R"({"code":1,"code":0})");
  ASSERT_TRUE(env);
  EXPECT_TRUE(is_success(*env));
}

}  // namespace
}  // namespace folivox::commands
