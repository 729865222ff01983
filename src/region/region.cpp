/*
 * Decides which service origin a run uses and which speech endpoints come with it. The global
 * market takes its preset; the China market probes the preset, then the remembered origin, and
 * ends at the preset again if neither answers. Each probe runs through fetch_service_region and
 * parse_region_reply, which turn failures into an empty optional, so the resolver sees only an
 * answer or none. A successful probe also updates the stored origin, and ServiceRegionOnce keeps
 * the first result for later callers.
 */
#include "region/region.h"

#include <string>

#include "base/stderr_line.h"
#include "base/url.h"
#include "json/bounded_json.h"
#include "network/http_client.h"
#include "storage/storage.h"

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
  // The port is optional: a URL without one passes this test, an explicit ":0" does not.
  if (url->port == 0) return std::nullopt;
  const std::string& host = url->host;
  // An IPv6 literal is checked without its brackets, and only there are colons allowed. "[]" is
  // too short to count as bracketed, so the character check refuses its '['.
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  for (char c : bracketed ? std::string_view(host).substr(1, host.size() - 2) : std::string_view(host)) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
              (bracketed && c == ':');
    if (!ok) return std::nullopt;
  }
  // The result has no trailing slash, because paths such as kRegionProbePath, which begin with
  // one, are appended to it.
  return "https://" + host + (url->port ? ":" + std::to_string(*url->port) : std::string());
}

bool valid_speech_endpoint(std::string_view text) {
  auto url = base::parse_url(text);
  return url && url->scheme == "wss" && !url->host.empty();
}

std::string remembered_origin_key(std::string_view environment) {
  return "serviceRegion.cn." + std::string(environment) + ".base";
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
  // For "test" and "CN" with only a production GLOBAL preset, the first two lookups fail and the
  // third gives the global origin.
  if (!preset) preset = find(kProduction, region);
  if (!preset) preset = find(kProduction, kGlobal);
  ServiceRegion result;
  // Environment and region keep what was asked for even when base comes from a fallback; if no
  // lookup succeeds, base is empty.
  result.environment = std::string(environment);
  result.region = std::string(region);
  result.base = preset ? preset->base : std::string();
  result.source = std::string(kSourcePreset);
  return result;
}

std::optional<ServiceRegion> parse_region_reply(const nlohmann::json& reply, std::string_view requested_region) {
  if (!reply.is_object()) return std::nullopt;
  auto code = reply.find("code");
  if (code == reply.end()) return std::nullopt;
  // Both 0 and "0" mean success. The string comparison is exact, so "00" is refused.
  if (code->is_number()) {
    if (code->get<double>() != 0) return std::nullopt;
  } else if (!code->is_string() || code->get_ref<const std::string&>() != "0") {
    return std::nullopt;
  }

  auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return std::nullopt;
  auto region = data->find("region");
  if (region == data->end() || !region->is_object()) return std::nullopt;
  auto base = region->find("base");
  if (base == region->end() || !base->is_string()) return std::nullopt;
  auto origin = valid_base_origin(base->get_ref<const std::string&>());
  if (!origin) return std::nullopt;

  ServiceRegion result;
  result.base = std::move(*origin);
  auto name = region->find("name");
  // Only the two known names are taken: "EU" in reply to a CN request gives "CN".
  bool named = name != region->end() && name->is_string() &&
               (name->get_ref<const std::string&>() == kGlobal || name->get_ref<const std::string&>() == kChina);
  result.region = named ? name->get<std::string>() : std::string(requested_region);

  auto tts = data->find("tts");
  if (tts != data->end() && tts->is_object()) {
    auto endpoints = tts->find("endpoints");
    if (endpoints != tts->end() && endpoints->is_array()) {
      for (const auto& endpoint : *endpoints) {
        // A bad endpoint is skipped on its own, whereas a bad base refuses the whole reply.
        if (!endpoint.is_object()) continue;
        auto ws = endpoint.find("ws");
        if (ws != endpoint.end() && ws->is_string() && valid_speech_endpoint(ws->get_ref<const std::string&>())) {
          result.tts_endpoints.push_back(ws->get<std::string>());
        }
      }
    }
  }
  return result;
}

std::optional<ServiceRegion> fetch_service_region(const network::HttpClient* client, std::string_view base,
                                                  std::string_view region) {
  if (client == nullptr) return std::nullopt;
  std::string url = std::string(base) + std::string(kRegionProbePath);
  if (!base::parse_url(url)) return std::nullopt;
  network::HttpRequest request;
  request.url = std::move(url);
  auto response = client->send(request);
  // A status such as 302 or 503 counts as no answer. The size test comes before the body is
  // dereferenced, so an oversized one is never parsed.
  if (!response || response->status < 200 || response->status > 299 || response->body_too_large()) {
    return std::nullopt;
  }
  auto reply = bounded_json::parse<nlohmann::json>(*response->body);
  if (!reply) return std::nullopt;
  return parse_region_reply(*reply, region);
}

namespace {

std::optional<std::string> remembered_origin(storage::StorageState& storage, std::string_view environment) {
  auto stored = storage::get_app_setting(storage, remembered_origin_key(environment));
  // A store failure, an absent row and a non-string value all mean that nothing is remembered,
  // which costs only the second probe.
  if (!stored || !stored->has_value() || !(*stored)->is_string()) return std::nullopt;
  return (*stored)->get<std::string>();
}

ServiceRegion resolve_china(storage::StorageState& storage, const RegionConfig& config) {
  auto built = network::build_http_client();
  const network::HttpClient* client = built ? &*built : nullptr;
  std::optional<std::string> remembered = remembered_origin(storage, config.environment);

  ServiceRegion preset = preset_service_region(config, config.environment, kChina);
  std::optional<ServiceRegion> found = fetch_service_region(client, preset.base, kChina);
  std::string_view source = kSourceProbe;
  // The stored text must pass the same origin check as a reply before a request is built from it.
  if (!found && remembered && valid_base_origin(*remembered)) {
    found = fetch_service_region(client, *remembered, kChina);
    source = kSourceCacheProbe;
  }
  if (!found) return preset;

  found->environment = config.environment;
  // This overrides the name in the reply: a China market run stays "CN" even if the service
  // answered "GLOBAL".
  found->region = std::string(kChina);
  found->source = std::string(source);
  // The base from the reply is stored, which may differ from the origin that was probed. A failed
  // write is only logged, and the region is still returned.
  if (!storage::set_app_setting(storage, remembered_origin_key(config.environment), found->base)) {
    base::write_stderr_line("[service-region] cache write failed");
  }
  return *found;
}

}  // namespace

ServiceRegion resolve_service_region(storage::StorageState& storage, const RegionConfig& config) {
  bool china = config.market == kMarketChina;
  ServiceRegion region =
      china ? resolve_china(storage, config) : preset_service_region(config, config.environment, kGlobal);
  base::write_stderr_line(std::string("[service-region] market=") + (china ? "cn" : "global") +
                          " environment=" + region.environment + " region=" + region.region +
                          " source=" + region.source);
  return region;
}

ServiceRegion ServiceRegionOnce::get(storage::StorageState& storage, const RegionConfig& config) {
  // Once the first call has finished, the arguments of later calls are ignored. An exception from
  // it would leave the flag unset, so the next call would try again.
  std::call_once(once_, [&] { region_ = resolve_service_region(storage, config); });
  return region_;
}

ServiceRegionOnce& process_region_once() {
  static ServiceRegionOnce once;
  return once;
}

}  // namespace folivox::region
