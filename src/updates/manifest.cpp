/*
 * Turns the text of a release manifest into a ReleaseManifest and judges whether a release may be
 * offered. Reading looks only at the shape: an object with the needed members as strings. What the
 * values mean is left to validate_release, which works on a handle that also carries the current
 * version and reports the first rule broken.
 */
#include "base/url.h"
#include "commands/strict_json.h"
#include "updates/updates.h"

namespace folivox::updates {
namespace {

using nlohmann::json;

NativeError invalid(std::string_view message) { return commands::native_error(kUpdateManifestInvalid, message); }

// A missing member and one of another type both give null. The pointer leads into the parsed
// document and must not outlive it.
const json* text_member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Empty text counts as blank, which lets validate_release refuse an empty signature with the same
// test.
bool blank_only(std::string_view text) {
  for (char c : text) {
    if (!is_blank(c)) return false;
  }
  return true;
}

}  // namespace

std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view text) {
  auto document = commands::parse_document(text, commands::Duplicates::kLaterWins);
  if (!document) return std::unexpected("The release manifest is not valid JSON: " + document.error());
  const json& root = document->value();
  if (!root.is_object()) return std::unexpected("The release manifest is not a JSON object.");
  const json* version = text_member(root, "version");
  if (!version) return std::unexpected("The release manifest has no version text.");

  // The root itself serves as the entry unless it has a platforms object. Once that object exists,
  // this platform must be in it; there is no falling back to a url at the root.
  const json* entry = &root;
  if (auto platforms = root.find("platforms"); platforms != root.end() && platforms->is_object()) {
    auto found = platforms->find(kPlatformKey);
    if (found == platforms->end() || !found->is_object()) {
      return std::unexpected("The release manifest has no entry for the platform " + std::string(kPlatformKey) + ".");
    }
    entry = &*found;
  }
  const json* url = text_member(*entry, "url");
  const json* signature = text_member(*entry, "signature");
  if (!url || !signature) {
    return std::unexpected("The release manifest entry for " + std::string(kPlatformKey) +
                           " needs a url and a signature text.");
  }
  ReleaseManifest manifest;
  manifest.version = version->get<std::string>();
  manifest.package_url = url->get<std::string>();
  manifest.signature = signature->get<std::string>();
  if (const json* published = text_member(root, "pub_date")) manifest.published_at = published->get<std::string>();
  manifest.raw = std::string(text);
  return manifest;
}

std::expected<void, NativeError> validate_release(const ReleaseHandle& release) {
  if (base::url_scheme(release.package_url) != "https") return std::unexpected(invalid(kPackageUrlNotHttps));
  if (blank_only(release.signature)) return std::unexpected(invalid(kSignatureMissing));
  auto current = config::parse_semantic_version(release.current_version);
  if (!current) return std::unexpected(invalid(kCurrentVersionInvalid));
  auto offered = config::parse_semantic_version(release.version);
  if (!offered) return std::unexpected(invalid(kUpdateVersionInvalid));
  // These two rules bind the offered version only: 1.2.3+5 and 1.2.3-beta are refused as offers,
  // while a current version of 1.2.3-beta may still be updated.
  if (!offered->build_metadata.empty()) return std::unexpected(invalid(kBuildMetadataRefused));
  if (!offered->pre_release.empty()) return std::unexpected(invalid(kPreReleaseRefused));
  // An equal version passes: with 1.4.0 running, 1.4.0 is accepted and 1.3.9 refused.
  if (compare_versions(*offered, *current) < 0) return std::unexpected(invalid(kVersionNotMonotonic));
  return {};
}

}  // namespace folivox::updates
