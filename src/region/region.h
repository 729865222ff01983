// The service region: which origin of the maker's service this run talks to.
//
// Contract:
//  - resolve_service_region never fails: it always yields a ServiceRegion.
//    The market "global" takes its preset origin without any request. The
//    China market's probe of "/server/config/region" is not configured in
//    this build, so that market takes its preset too.
//  - It prints one line to standard error:
//    "[service-region] market=M environment=E region=R source=S".
//  - Preset origins are settings; RegionConfig carries them. A preset that is
//    missing for an environment and region falls back to the production
//    origin of that region, then to the global production origin.
//  - valid_base_origin accepts an absolute https URL with a host, no user
//    information, path "/" (or none), no query and no fragment, and answers
//    its origin ("https://host[:port]").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace folivox::storage {
class StorageState;
}

namespace folivox::region {

inline constexpr std::string_view kProduction = "production";
inline constexpr std::string_view kPreRelease = "preRelease";
inline constexpr std::string_view kTest = "test";
inline constexpr std::string_view kGlobal = "GLOBAL";
inline constexpr std::string_view kChina = "CN";
inline constexpr std::string_view kMarketGlobal = "global";
inline constexpr std::string_view kMarketChina = "cn";
inline constexpr std::string_view kSourcePreset = "preset";
inline constexpr std::string_view kSourceProbe = "probe";
inline constexpr std::string_view kSourceCacheProbe = "cacheProbe";

struct ServiceRegion {
  std::string environment;
  std::string region;  // "GLOBAL" or "CN"
  std::string base;    // origin without a trailing "/"
  std::string source;  // "preset", "probe" or "cacheProbe"
  std::vector<std::string> tts_endpoints;
  friend bool operator==(const ServiceRegion&, const ServiceRegion&) = default;
};

// {"environment","region","base","source","ttsEndpoints"} in that order.
void to_json(nlohmann::ordered_json& out, const ServiceRegion& region);

struct PresetOrigin {
  std::string environment;
  std::string region;
  std::string base;
};

struct RegionConfig {
  std::string environment{kProduction};
  std::string market{kMarketGlobal};
  std::vector<PresetOrigin> presets;
};

std::optional<std::string> valid_base_origin(std::string_view text);

ServiceRegion preset_service_region(const RegionConfig& config, std::string_view environment,
                                    std::string_view region);

ServiceRegion resolve_service_region(storage::StorageState& storage, const RegionConfig& config);

}  // namespace folivox::region
