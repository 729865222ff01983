#include "region/region.h"

#include <cstdio>

#include "base/url.h"

namespace folivox::region {

void to_json(nlohmann::ordered_json& out, const ServiceRegion& region) {
  out = nlohmann::ordered_json::object();
  out["environment"] = region.environment;
  out["region"] = region.region;
  out["base"] = region.base;
  out["source"] = region.source;
  out["ttsEndpoints"] = region.tts_endpoints;
}

std::optional<std::string> valid_base_origin(std::string_view text) {
  auto url = base::parse_url(text);
  if (!url || url->scheme != "https" || url->has_userinfo || url->path != "/" || url->query || url->fragment) {
    return std::nullopt;
  }
  if (url->port == 0) return std::nullopt;
  const std::string& host = url->host;
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  for (char c : bracketed ? std::string_view(host).substr(1, host.size() - 2) : std::string_view(host)) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
              (bracketed && c == ':');
    if (!ok) return std::nullopt;
  }
  return "https://" + host + (url->port ? ":" + std::to_string(*url->port) : std::string());
}

ServiceRegion preset_service_region(const RegionConfig& config, std::string_view environment,
                                    std::string_view region) {
  auto find = [&](std::string_view env, std::string_view reg) -> const PresetOrigin* {
    for (const PresetOrigin& preset : config.presets) {
      if (preset.environment == env && preset.region == reg) return &preset;
    }
    return nullptr;
  };
  const PresetOrigin* preset = find(environment, region);
  if (!preset) preset = find(kProduction, region);
  if (!preset) preset = find(kProduction, kGlobal);
  ServiceRegion result;
  result.environment = std::string(environment);
  result.region = std::string(region);
  result.base = preset ? preset->base : std::string();
  result.source = std::string(kSourcePreset);
  return result;
}

ServiceRegion resolve_service_region(storage::StorageState& storage, const RegionConfig& config) {
  (void)storage;  // holds the China market's remembered origin once it probes
  bool china = config.market == kMarketChina;
  ServiceRegion region = preset_service_region(config, config.environment, china ? kChina : kGlobal);
  std::fprintf(stderr, "[service-region] market=%s environment=%s region=%s source=%s\n",
               china ? "cn" : "global", region.environment.c_str(), region.region.c_str(), region.source.c_str());
  return region;
}

}  // namespace folivox::region
