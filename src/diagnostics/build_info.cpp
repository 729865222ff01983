/*
 * Gathers a description of the running build as JSON, from compile-time constants, the current OS
 * version and a web view version reported at run time. That version is kept in a process-wide
 * optional, which the setter and build_info both reach under one mutex.
 */
#include "diagnostics/build_info.h"

#include <mutex>
#include <optional>

#include "config/config.h"
#include "network/os_version.h"

namespace folivox::diagnostics {
namespace {

#if defined(__x86_64__)
constexpr std::string_view kArchitecture = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArchitecture = "aarch64";
#else
constexpr std::string_view kArchitecture = "unknown";
#endif

// Allocated once and never deleted, so it can still be locked while other static objects are
// destroyed at exit.
std::mutex& version_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::optional<std::string>& webview_version() {
  static auto* version = new std::optional<std::string>();
  return *version;
}

}  // namespace

void set_webview_runtime_version(std::string version) {
  std::lock_guard lock(version_mutex());
  webview_version() = std::move(version);
}

nlohmann::json build_info() {
  nlohmann::json runtime_version = nullptr;
  {
    // The lock covers only the copy and is released before the OS version is read.
    std::lock_guard lock(version_mutex());
    if (webview_version()) runtime_version = *webview_version();
  }
  return nlohmann::json{
      {"architecture", kArchitecture},
      {"buildId", kBuildId},
      {"channel", "stable"},
      {"environment", "production"},
      {"os", "linux"},
      {"osVersion", network::os_version_text()},
      {"version", config::kVersion},
      {"webview",
       {{"engine", "WebKit"},
        {"name", "WebKitGTK"},
        {"runtimeVersion", std::move(runtime_version)},
        {"source", "webkit_get_major_version"}}},
  };
}

}  // namespace folivox::diagnostics
