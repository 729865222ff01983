// The service region: which origin of the maker's service this run talks to.
//
// Contract:
//  - resolve_service_region never fails: it always yields a ServiceRegion,
//    at worst the preset with no speech endpoints. A ServiceRegionOnce
//    computes it once; a second caller waits for the first and gets the
//    same value.
//  - The market "global" takes its preset origin without any request. The
//    market "cn" probes "/server/config/region" on the preset origin, then
//    (when that gives nothing) on the remembered origin, each within the
//    region client's 3 s; a probed origin is remembered in the app setting
//    "serviceRegion.cn.<environment>.base".
//  - It prints one line to standard error:
//    "[service-region] market=M environment=E region=R source=S", and
//    "[service-region] cache write failed" when remembering fails.
//  - Preset origins are settings; RegionConfig carries them. A preset that is
//    missing for an environment and region falls back to the production
//    origin of that region, then to the global production origin.
//  - valid_base_origin accepts an absolute https URL with a host, no user
//    information, path "/" (or none), no query and no fragment, and answers
//    its origin ("https://host[:port]").
//  - Speech endpoints are kept only as wss URLs with a host: speech tokens
//    never travel unencrypted.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace folivox::storage {
class StorageState;
}
namespace folivox::network {
class HttpClient;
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
inline constexpr std::string_view kRegionProbePath = "/server/config/region";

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
bool valid_speech_endpoint(std::string_view text);

// The app setting that remembers the China market's probed origin.
std::string remembered_origin_key(std::string_view environment);

ServiceRegion preset_service_region(const RegionConfig& config, std::string_view environment,
                                    std::string_view region);

// One probe; none on any failure. `environment` and `source` are left empty.
std::optional<ServiceRegion> fetch_service_region(const network::HttpClient* client, std::string_view base,
                                                  std::string_view region);
std::optional<ServiceRegion> parse_region_reply(const nlohmann::json& reply, std::string_view requested_region);

ServiceRegion resolve_service_region(storage::StorageState& storage, const RegionConfig& config);

class ServiceRegionOnce {
 public:
  ServiceRegion get(storage::StorageState& storage, const RegionConfig& config);

 private:
  std::once_flag once_;
  ServiceRegion region_;
};

// The process's cell.
ServiceRegionOnce& process_region_once();

}  // namespace folivox::region
