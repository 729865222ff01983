/*
 * Turns environment variables into a checked Settings value, or into one error message that starts
 * with the offending variable's name. read_settings() sees the environment only through a lookup
 * function, so tests can pass a map and the program passes process_environment(). It stops at the
 * first bad value, and no partly filled Settings gets out. The guest signing key gets extra care:
 * unset_secret_settings() removes it from the environment after reading, and secret_settings()
 * gives it back as a name and value for a restart. The order is therefore read first, then unset.
 */
#include <cstdlib>

#include "lib/lib.h"

#include "base/url.h"

#ifndef FOLIVOX_DEFAULT_SERVICE_BASE
// Each default can be replaced by a definition at build time. Names under .invalid are reserved
// and do not resolve, so a build that leaves this one as it is contacts no real host.
#define FOLIVOX_DEFAULT_SERVICE_BASE "https://service.folivox.invalid"
#endif
#ifndef FOLIVOX_DEFAULT_SERVICE_BASE_CN
#define FOLIVOX_DEFAULT_SERVICE_BASE_CN "https://service-cn.folivox.invalid"
#endif
#ifndef FOLIVOX_DEFAULT_WEBSITE_URL
#define FOLIVOX_DEFAULT_WEBSITE_URL ""
#endif
#ifndef FOLIVOX_DEFAULT_WEB_ORIGINS
#define FOLIVOX_DEFAULT_WEB_ORIGINS ""
#endif
#ifndef FOLIVOX_DEFAULT_SPEECH_ORIGINS
#define FOLIVOX_DEFAULT_SPEECH_ORIGINS ""
#endif
#ifndef FOLIVOX_DEFAULT_STATIC_HOST
#define FOLIVOX_DEFAULT_STATIC_HOST ""
#endif
#ifndef FOLIVOX_DEFAULT_WEB_FONT_ORIGINS
#define FOLIVOX_DEFAULT_WEB_FONT_ORIGINS ""
#endif

namespace folivox::lib {
namespace {

constexpr const char* kGuestSigningKey = "FOLIVOX_GUEST_SIGNING_KEY";

// The name comes first so that the user can see which variable to correct; the tests rely on that
// prefix.
std::unexpected<std::string> bad(std::string_view name, std::string_view why) {
  return std::unexpected(std::string(name) + ": " + std::string(why));
}

// An empty variable counts as unset here. origin_list() differs: there a variable that is set but
// empty replaces the default with an empty list.
std::string value_or(const Environment& environment, std::string_view name, std::string_view fallback) {
  auto value = environment(name);
  return value && !value->empty() ? *value : std::string(fallback);
}

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find_first_of(" \t\n,", i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i) out.emplace_back(text.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// Https origins separated by blanks or commas; the setting's default when unset.
std::expected<std::vector<std::string>, std::string> origin_list(const Environment& environment, std::string_view name,
                                                                 std::string_view fallback) {
  auto text = environment(name);
  std::vector<std::string> origins;
  for (const std::string& item : split_list(text ? *text : std::string(fallback))) {
    auto origin = region::valid_base_origin(item);
    if (!origin) return bad(name, "\"" + item + "\" is not an https origin");
    origins.push_back(*origin);
  }
  return origins;
}

// True for empty text as well, so the caller has to check the length itself.
bool is_lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy. The
    // value is copied too, so it stays valid after a later unsetenv. Each lookup reads the
    // environment as it is at that moment.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::expected<Settings, std::string> read_settings(const Environment& environment) {
  Settings settings;

  std::string backend = value_or(environment, "FOLIVOX_BACKEND", "gtk");
  if (backend == "headless") {
    settings.backend = BackendKind::kHeadless;
  } else if (backend == "gtk") {
    settings.backend = BackendKind::kGtk;
  } else {
    return bad("FOLIVOX_BACKEND", "must be \"headless\" or \"gtk\", not \"" + backend + "\"");
  }

  settings.updater_public_key = environment("FOLIVOX_UPDATE_PUBLIC_KEY").value_or("");

  std::string market = value_or(environment, "FOLIVOX_SERVICE_MARKET", region::kMarketGlobal);
  if (market != region::kMarketGlobal && market != region::kMarketChina) {
    return bad("FOLIVOX_SERVICE_MARKET", "must be \"global\" or \"cn\", not \"" + market + "\"");
  }
  std::string service_environment = value_or(environment, "FOLIVOX_SERVICE_ENVIRONMENT", region::kProduction);
  if (service_environment != region::kProduction && service_environment != region::kPreRelease &&
      service_environment != region::kTest) {
    return bad("FOLIVOX_SERVICE_ENVIRONMENT",
               "must be \"production\", \"preRelease\" or \"test\", not \"" + service_environment + "\"");
  }
  auto origin_of = [&](std::string_view name, std::string_view fallback) -> std::expected<std::string, std::string> {
    std::string text = value_or(environment, name, fallback);
    auto origin = region::valid_base_origin(text);
    if (!origin) return bad(name, "must be an https origin such as https://host[:port], not \"" + text + "\"");
    return *origin;
  };
  auto base = origin_of("FOLIVOX_SERVICE_BASE", FOLIVOX_DEFAULT_SERVICE_BASE);
  if (!base) return std::unexpected(base.error());
  // Checked in every environment, so a malformed value is refused even where the presets below do
  // not use it.
  auto china_base = origin_of("FOLIVOX_SERVICE_BASE_CN", FOLIVOX_DEFAULT_SERVICE_BASE_CN);
  if (!china_base) return std::unexpected(china_base.error());
  settings.region.market = market;
  settings.region.environment = service_environment;
  // Outside production one origin serves both regions.
  bool production = service_environment == region::kProduction;
  settings.region.presets = {{service_environment, std::string(region::kGlobal), *base},
                             {service_environment, std::string(region::kChina), production ? *china_base : *base}};

  std::string key = environment(kGuestSigningKey).value_or("");
  // An empty key is allowed and means there is none. The message leaves the value out, unlike the
  // others, because main_entry() prints it to stderr.
  if (!key.empty() && (key.size() != 64 || !is_lower_hex(key))) {
    return bad(kGuestSigningKey, "must be 64 lower-case hexadecimal digits");
  }
  settings.auth.guest_signing_key = std::move(key);

  auto origins = environment("FOLIVOX_WEB_ORIGINS");
  for (const std::string& item : split_list(origins ? *origins : std::string(FOLIVOX_DEFAULT_WEB_ORIGINS))) {
    auto web = region::valid_base_origin(item);
    if (!web) return bad("FOLIVOX_WEB_ORIGINS", "\"" + item + "\" is not an https origin");
    settings.auth.web_origins.push_back(*web);
  }
  auto storage = origin_list(environment, "FOLIVOX_OBJECT_STORAGE_ORIGINS", FOLIVOX_DEFAULT_OBJECT_STORAGE_ORIGINS);
  if (!storage) return std::unexpected(storage.error());
  settings.object_storage_origins = std::move(*storage);
  auto speech = origin_list(environment, "FOLIVOX_SPEECH_ORIGINS", FOLIVOX_DEFAULT_SPEECH_ORIGINS);
  if (!speech) return std::unexpected(speech.error());
  settings.speech_origins = std::move(*speech);
  // Read as a list, although at most one origin is accepted, because a list may be empty and the
  // static host is optional.
  auto static_host = origin_list(environment, "FOLIVOX_STATIC_HOST", FOLIVOX_DEFAULT_STATIC_HOST);
  if (!static_host) return std::unexpected(static_host.error());
  if (static_host->size() > 1) return bad("FOLIVOX_STATIC_HOST", "must be one https origin");
  settings.static_host = static_host->empty() ? std::string() : static_host->front();
  auto web_fonts = origin_list(environment, "FOLIVOX_WEB_FONT_ORIGINS", FOLIVOX_DEFAULT_WEB_FONT_ORIGINS);
  if (!web_fonts) return std::unexpected(web_fonts.error());
  settings.web_font_origins = std::move(*web_fonts);
  settings.website_url = value_or(environment, "FOLIVOX_WEBSITE_URL", FOLIVOX_DEFAULT_WEBSITE_URL);
  // Only the scheme is checked. This is an address and not an origin, so it may have a path and is
  // kept as written.
  if (!settings.website_url.empty() && !settings.website_url.starts_with("https://") &&
      !settings.website_url.starts_with("http://")) {
    return bad("FOLIVOX_WEBSITE_URL", "must be an http or https address");
  }
  if (auto file = environment("FOLIVOX_EXTRA_CA_FILE"); file && !file->empty()) {
    if (auto checked = network::check_extra_ca_file(*file); !checked) return bad("FOLIVOX_EXTRA_CA_FILE", checked.error());
    settings.extra_ca_file = *file;
  }
  if (auto cert = environment("FOLIVOX_WEBVIEW_TRUSTED_CERT"); cert && !cert->empty()) {
    std::error_code error;
    // The error_code overload does not throw; a missing or unreadable path simply counts as not a
    // file.
    if (!std::filesystem::is_regular_file(*cert, error)) return bad("FOLIVOX_WEBVIEW_TRUSTED_CERT", "is not a file");
    settings.webview_trusted_cert = *cert;
  }
  if (auto hosts = environment("FOLIVOX_WEBVIEW_TRUSTED_CERT_HOSTS")) {
    for (const std::string& item : split_list(*hosts)) {
      // A bare host name: a scheme, port or path would widen or blur what is trusted.
      auto url = base::parse_url("https://" + item);
      // The item must be the whole host and nothing more. "a.test:8443" parses to the host
      // "a.test", which differs from the item, so it is refused; "a.test/x" fails in the same way.
      if (!url || url->host != item || url->origin() != "https://" + item) {
        return bad("FOLIVOX_WEBVIEW_TRUSTED_CERT_HOSTS", "\"" + item + "\" is not a host name");
      }
      settings.webview_trusted_cert_hosts.push_back(url->host);
    }
  }
  if (auto parsed = base::parse_url(*base)) settings.service_host = parsed->host;
  return settings;
}

std::vector<std::pair<std::string, std::string>> secret_settings(const Settings& settings) {
  std::vector<std::pair<std::string, std::string>> out;
  // Without a key the list stays empty, so a restart is not given an empty variable.
  if (!settings.auth.guest_signing_key.empty()) out.emplace_back(kGuestSigningKey, settings.auth.guest_signing_key);
  return out;
}

// unsetenv must not run while another thread reads the environment, so call it early; main_entry()
// does so before it makes the backend. A Settings value already read keeps its own copy of the
// key.
void unset_secret_settings() { ::unsetenv(kGuestSigningKey); }

}  // namespace folivox::lib
