// Readers of the sign-in service's reply bodies.
//
// Contract:
//  - Members are matched by exact name, in any order; unnamed members are
//    skipped. Strings must be JSON strings, integers JSON integers without
//    fraction or exponent that fit a signed 64-bit integer; optional members
//    may be absent or null. A body holds exactly one JSON document.
//  - A failure is only that: UnreadableReply carries no text, so nothing of
//    the reply reaches a caller or a log; callers answer their own
//    NativeError.
//  - A repeated member keeps its later value.
//  - Expiry members are absolute Unix milliseconds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace folivox::commands {

struct UnreadableReply {};

struct CreateAuthorizationResponse {
  std::string request_id;
  std::string authorization_url;
  std::int64_t expires_at = 0;
};

struct PcTokenData {
  std::string user_token;
  std::string refresh_token;
  std::int64_t user_token_expire = 0;
  std::string user_id;
  std::optional<std::string> nickname;
  std::optional<std::string> guest_migration_status;  // "COMPLETED" or "NOT_REQUIRED"
};

struct GuestTokenData {
  std::string guest_token;
  std::string guest_refresh_token;
  std::int64_t guest_token_expire = 0;
  std::optional<std::int64_t> guest_refresh_token_expire;
};

struct RefreshTokenData {
  std::string user_token;
  std::string refresh_token;
  std::int64_t user_token_expire = 0;
  std::optional<std::int64_t> refresh_token_expire;
};

// The body of a refused code exchange (no envelope).
struct AuthErrorResponse {
  std::optional<nlohmann::json> code;
};

// Payload for replies whose data is never looked at (logout).
struct AnyPayload {
  nlohmann::json value;
};

template <typename Payload>
struct ApiEnvelope {
  nlohmann::json code;           // any JSON value, null included
  std::optional<Payload> data;   // absent or null: no payload
};

// Successful exactly when code is the JSON integer 0 or the JSON string "0".
bool is_success_code(const nlohmann::json& code);
template <typename Payload>
bool is_success(const ApiEnvelope<Payload>& envelope) {
  return is_success_code(envelope.code);
}

// Compact JSON text of a service code, a string inside its quotes.
std::string code_text(const nlohmann::json& code);

std::expected<CreateAuthorizationResponse, UnreadableReply> read_payload(const nlohmann::json& value,
                                                                        const CreateAuthorizationResponse*);
std::expected<PcTokenData, UnreadableReply> read_payload(const nlohmann::json& value, const PcTokenData*);
std::expected<GuestTokenData, UnreadableReply> read_payload(const nlohmann::json& value, const GuestTokenData*);
std::expected<RefreshTokenData, UnreadableReply> read_payload(const nlohmann::json& value, const RefreshTokenData*);
std::expected<AnyPayload, UnreadableReply> read_payload(const nlohmann::json& value, const AnyPayload*);

// One JSON document from a body; UnreadableReply otherwise.
std::expected<nlohmann::json, UnreadableReply> parse_reply_body(std::string_view body);

template <typename Payload>
std::expected<ApiEnvelope<Payload>, UnreadableReply> api_envelope_from_value(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(UnreadableReply{});
  auto code = value.find("code");
  if (code == value.end()) return std::unexpected(UnreadableReply{});
  ApiEnvelope<Payload> envelope{*code, std::nullopt};
  auto data = value.find("data");
  if (data != value.end() && !data->is_null()) {
    auto payload = read_payload(*data, static_cast<const Payload*>(nullptr));
    if (!payload) return std::unexpected(payload.error());
    envelope.data = std::move(*payload);
  }
  return envelope;
}

template <typename Payload>
std::expected<ApiEnvelope<Payload>, UnreadableReply> api_envelope_from_text(std::string_view body) {
  auto value = parse_reply_body(body);
  if (!value) return std::unexpected(value.error());
  return api_envelope_from_value<Payload>(*value);
}

std::expected<AuthErrorResponse, UnreadableReply> auth_error_from_text(std::string_view body);

}  // namespace folivox::commands
