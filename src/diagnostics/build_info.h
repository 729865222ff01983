// The build information logged at session start and written into export
// manifests.
//
// Contract:
//  - build_info answers {architecture, buildId, channel, environment, os,
//    osVersion, version, webview{engine, name, runtimeVersion, source}} with
//    sorted keys; the OS version is read on every call.
//  - runtimeVersion is null until the web view layer reports its version
//    through set_webview_runtime_version.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace folivox::diagnostics {

inline constexpr std::string_view kBuildId = "17";

nlohmann::json build_info();
void set_webview_runtime_version(std::string version);

}  // namespace folivox::diagnostics
