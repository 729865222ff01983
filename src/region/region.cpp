#include "region/region.h"

#include <cstdio>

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
  constexpr std::string_view kScheme = "https://";
  if (text.size() <= kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return std::nullopt;
  }
  std::string_view rest = text.substr(kScheme.size());
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (!tail.empty() && tail != "/") return std::nullopt;
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos && authority.back() != ']') {
    std::string_view port = authority.substr(colon + 1);
    host = authority.substr(0, colon);
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  bool bracketed = host.front() == '[' && host.back() == ']' && host.size() > 2;
  for (char c : bracketed ? host.substr(1, host.size() - 2) : host) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
              (bracketed && c == ':');
    if (!ok) return std::nullopt;
  }
  return "https://" + std::string(authority);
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
