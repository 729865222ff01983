/*
 * Maps the update flow's records and the small stored files to and from JSON. Each text reader
 * follows the same path: parse_record builds a document, a RecordReader fills the fields, and
 * finish decides between the record and the first error. The to_json overloads work on
 * ordered_json, so the order of the assignments is the order of the keys in the output. The
 * document is local to each reader, and whatever goes into the result is copied or moved out
 * before it is destroyed.
 */
#include "commands/update_records.h"

#include <array>
#include <cmath>

#include "commands/strict_json.h"

namespace folivox::commands {
namespace {

using ojson = nlohmann::ordered_json;

// An empty optional is written as null rather than left out, so the key is there in either case.
template <typename T>
ojson opt(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

// Reads that failed left defaults in the record, so this check must come before the record is
// handed out. Pass the record as an rvalue: for an lvalue, T would be deduced as a reference.
template <typename T>
std::expected<T, ReadFailure> finish(const RecordReader& reader, T&& record) {
  if (!reader.ok()) return std::unexpected(ReadFailure{reader.error()});
  return std::move(record);
}

std::expected<JsonDocument, ReadFailure> parse_record(std::string_view text) {
  auto doc = parse_document(text, Duplicates::kRefuseInRecord);
  if (!doc) return std::unexpected(ReadFailure{doc.error()});
  return std::move(*doc);
}

}  // namespace

std::string_view to_string(PackageState state) {
  return state == PackageState::kReady ? "ready" : "missing";
}

void to_json(ojson& out, const UpdateInfo& v) {
  // Assigning an object first also discards whatever the output held before.
  out = ojson::object();
  out["currentVersion"] = v.current_version;
  out["version"] = v.version;
  out["publishedAt"] = v.published_at;
  out["notes"] = v.notes;
  out["mandatory"] = v.mandatory;
  out["mandatoryBlocked"] = v.mandatory_blocked;
  out["target"] = v.target;
  out["arch"] = v.arch;
  out["channel"] = v.channel;
}

void to_json(ojson& out, const UpdateStatus& v) {
  out = ojson::object();
  out["update"] = opt(v.update);
  out["packageState"] = to_string(v.package_state);
  out["warning"] = opt(v.warning);
}

void to_json(ojson& out, const UpdateProgress& v) {
  out = ojson::object();
  out["version"] = v.version;
  out["downloadedBytes"] = v.downloaded_bytes;
  out["totalBytes"] = opt(v.total_bytes);
}

void to_json(ojson& out, const MandatoryState& v) {
  out = ojson::object();
  // This key is spelled with an underscore and must match read_mandatory_state; the upgrade offer
  // uses innerVersion instead.
  out["inner_version"] = v.inner_version;
  out["channel"] = v.channel;
}

void to_json(ojson& out, const CredentialFile& v) {
  out = ojson::object();
  out["version"] = v.version;
  // Starting from an explicit object makes an empty credential map come out as {} and not as null.
  ojson entries = ojson::object();
  for (const auto& [kind, value] : v.credentials) entries[std::string(to_string(kind))] = value;
  out["credentials"] = std::move(entries);
}

void to_json(ojson& out, const SavedSize& v) {
  out = ojson::object();
  out["width"] = v.width;
  out["height"] = v.height;
}

std::expected<PcUpgradeResponse, ReadFailure> read_pc_upgrade_response(std::string_view text) {
  auto doc = parse_record(text);
  if (!doc) return std::unexpected(doc.error());
  RecordReader r(doc->value(), &*doc);
  PcUpgradeResponse out;
  out.code = r.integer<std::int32_t>("code");
  // The pointer leads into the local document, so the data is copied. Its type is not checked
  // here; read_pc_upgrade refuses anything but an object.
  if (const auto* data = r.optional("data")) out.data = *data;
  return finish(r, std::move(out));
}

std::expected<PcUpgrade, ReadFailure> read_pc_upgrade(const nlohmann::json& data) {
  // No document is passed, so errors from this record carry no line or column.
  RecordReader r(data);
  PcUpgrade out;
  out.url = r.text("url");
  out.force_update = r.integer<std::uint8_t>("forceUpdate");
  out.inner_version = r.integer<std::uint32_t>("innerVersion");
  out.content = r.text("content");
  return finish(r, std::move(out));
}

std::expected<MandatoryState, ReadFailure> read_mandatory_state(std::string_view text) {
  auto doc = parse_record(text);
  if (!doc) return std::unexpected(doc.error());
  RecordReader r(doc->value(), &*doc);
  MandatoryState out;
  out.inner_version = r.integer<std::uint32_t>("inner_version");
  out.channel = r.text("channel");
  return finish(r, std::move(out));
}

std::expected<CredentialFile, ReadFailure> read_credential_file(std::string_view text) {
  auto doc = parse_record(text);
  if (!doc) return std::unexpected(doc.error());
  RecordReader r(doc->value(), &*doc);
  CredentialFile out;
  out.version = r.integer<std::uint16_t>("version");
  if (const auto* entries = r.object_member("credentials")) {
    // The parent name lets fail_at find the offsets recorded for the members inside credentials.
    RecordReader inner(*entries, &*doc, "credentials");
    // nlohmann::json keeps object keys sorted, so with two unknown names b and z the error names b
    // even if z comes first in the text. A name repeated inside this object is not refused; its
    // later value is the one seen here.
    for (const auto& [key, value] : entries->items()) {
      auto kind = credential_kind_from_string(key);
      if (!kind) {
        inner.fail_at(key, "unknown variant `" + key +
                               "`, expected one of `accessToken`, `refreshToken`, `guestAccessToken`, "
                               "`guestRefreshToken`");
        break;
      }
      auto token = json_to_string(value);
      if (!token) {
        inner.fail_at(key, token.error());
        break;
      }
      out.credentials[*kind] = std::move(*token);
    }
    // finish looks only at the outer reader, so an inner failure must be carried over or a partly
    // filled map would be returned as good.
    if (!inner.ok()) r.fail(inner.error());
  }
  return finish(r, std::move(out));
}

// The reads run in field order, so if both members are bad the error names width.
std::expected<SavedSize, ReadFailure> read_saved_size(std::string_view text) {
  auto doc = parse_record(text);
  if (!doc) return std::unexpected(doc.error());
  RecordReader r(doc->value(), &*doc);
  SavedSize out;
  out.width = r.number("width");
  out.height = r.number("height");
  return finish(r, std::move(out));
}

std::expected<std::string, NativeError> write_mandatory_state(const MandatoryState& state) {
  return write_json_text(state);
}

std::expected<std::string, NativeError> write_credential_file(const CredentialFile& file) {
  return write_json_text(file);
}

std::expected<std::string, NativeError> write_saved_size(const SavedSize& size) {
  // The JSON writer would put null for these, which no reader takes back.
  if (!std::isfinite(size.width) || !std::isfinite(size.height))
    return std::unexpected(serialization_error("A window size must be a finite number."));
  return write_json_text(size);
}

}  // namespace folivox::commands
