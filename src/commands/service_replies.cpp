/*
 * Reads the sign-in service's reply bodies into typed records. A body is parsed once into a JSON
 * value; the envelope templates in the header then pick the read_payload overload for the wanted
 * type, which copies the named members out through a RecordReader. Any failure collapses into the
 * empty UnreadableReply, so callers learn that a reply was unusable but not why.
 */
#include "commands/service_replies.h"

#include "commands/strict_json.h"

namespace folivox::commands {
namespace {

// Call this after the last member has been read: the readers below do not check single members but
// ask ok() once here. On failure the partly filled record is dropped.
template <typename T>
std::expected<T, UnreadableReply> done(const RecordReader& reader, T&& record) {
  if (!reader.ok()) return std::unexpected(UnreadableReply{});
  return std::move(record);
}

}  // namespace

// The number 0 and the string "0" succeed; 0.0, "00", false and null do not. is_number_integer is
// also true for unsigned values, so the second test is left with the signed ones.
bool is_success_code(const nlohmann::json& code) {
  if (code.is_number_unsigned()) return code.get<std::uint64_t>() == 0;
  if (code.is_number_integer()) return code.get<std::int64_t>() == 0;
  if (code.is_string()) return code.get_ref<const std::string&>() == "0";
  return false;
}

// Replacing bad UTF-8 keeps the dump from throwing on a damaged string code. The quotes keep the
// number 12 and the string "12" apart.
std::string code_text(const nlohmann::json& code) {
  return code.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<nlohmann::json, UnreadableReply> parse_reply_body(std::string_view body) {
  auto doc = parse_document(body, Duplicates::kLaterWins);
  if (!doc) return std::unexpected(UnreadableReply{});
  return doc->value();
}

// The unnamed pointer only selects the overload. The envelope reader passes a typed null, so it
// must never be dereferenced; a new payload type needs its own overload of this form.
std::expected<CreateAuthorizationResponse, UnreadableReply> read_payload(const nlohmann::json& value,
                                                                        const CreateAuthorizationResponse*) {
  RecordReader r(value);
  CreateAuthorizationResponse out;
  out.request_id = r.text("requestId");
  out.authorization_url = r.text("authorizationUrl");
  out.expires_at = r.integer<std::int64_t>("expiresAt");
  return done(r, std::move(out));
}

std::expected<PcTokenData, UnreadableReply> read_payload(const nlohmann::json& value, const PcTokenData*) {
  RecordReader r(value);
  PcTokenData out;
  out.user_token = r.text("userToken");
  out.refresh_token = r.text("refreshToken");
  out.user_token_expire = r.integer<std::int64_t>("userTokenExpire");
  out.user_id = r.text("userId");
  out.nickname = r.optional_text("nickname");
  out.guest_migration_status = r.optional_text("guestMigrationStatus");
  return done(r, std::move(out));
}

std::expected<GuestTokenData, UnreadableReply> read_payload(const nlohmann::json& value, const GuestTokenData*) {
  RecordReader r(value);
  GuestTokenData out;
  out.guest_token = r.text("guestToken");
  out.guest_refresh_token = r.text("guestRefreshToken");
  out.guest_token_expire = r.integer<std::int64_t>("guestTokenExpire");
  // An absent refresh expiry leaves the optional empty, which stays distinct from an expiry of 0.
  out.guest_refresh_token_expire = r.optional_integer<std::int64_t>("guestRefreshTokenExpire");
  return done(r, std::move(out));
}

std::expected<RefreshTokenData, UnreadableReply> read_payload(const nlohmann::json& value, const RefreshTokenData*) {
  RecordReader r(value);
  RefreshTokenData out;
  out.user_token = r.text("userToken");
  out.refresh_token = r.text("refreshToken");
  out.user_token_expire = r.integer<std::int64_t>("userTokenExpire");
  out.refresh_token_expire = r.optional_integer<std::int64_t>("refreshTokenExpire");
  return done(r, std::move(out));
}

// Accepts whatever value it is given, so a reply read with this payload can fail only on its body
// or envelope.
std::expected<AnyPayload, UnreadableReply> read_payload(const nlohmann::json& value, const AnyPayload*) {
  return AnyPayload{value};
}

std::expected<AuthErrorResponse, UnreadableReply> auth_error_from_text(std::string_view body) {
  auto value = parse_reply_body(body);
  if (!value || !value->is_object()) return std::unexpected(UnreadableReply{});
  AuthErrorResponse out;
  auto code = value->find("code");
  // A missing or null code is still a readable reply: {"error":"x"} gives a result with no code,
  // while [] is refused above. The code may be of any JSON type, so it is copied as it is.
  if (code != value->end() && !code->is_null()) out.code = *code;
  return out;
}

}  // namespace folivox::commands
