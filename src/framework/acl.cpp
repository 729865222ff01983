// The allow-list of framework and plugin operations.
#include "framework/core.h"

namespace folivox::framework {

// Lists what a local page in the main window may call. authorize refuses an operation without a
// matching grant, so a new one needs an entry here.
Authority main_window_authority() {
  Authority authority;
  const std::string_view operations[] = {
      op::kAppVersion,         op::kEventListen,         op::kEventUnlisten,      op::kOpenerOpenUrl,
      op::kWebviewSetZoom,     op::kWindowClose,         op::kWindowIsFocused,    op::kWindowIsFullscreen,
      op::kWindowIsMaximized,  op::kWindowMinimize,      op::kWindowSetFullscreen, op::kWindowSetTheme,
      op::kWindowStartDragging, op::kWindowToggleMaximize,
  };
  for (std::string_view name : operations) {
    Grant grant;
    grant.operation = std::string(name);
    grant.windows = {std::string(kMainLabel)};
    grant.origin = OriginKind::Local;
    // The number has to be the key filled in `scopes` below; authorize passes over a key it cannot
    // find and the grant then carries no scope.
    if (name == op::kOpenerOpenUrl) grant.scope = 1;
    authority.grants.push_back(std::move(grant));
  }
  authority.scopes[1] = Scope{{"https://*", "http://*"}, {}};
  return authority;
}

namespace detail {
namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& pattern : patterns) {
    if (wildcard_match(pattern, text)) return true;
  }
  return false;
}

// A Local grant ignores the URL. Any other grant needs a page that is not local and a URL matching
// one of its patterns.
bool grant_matches(const Grant& grant, std::string_view operation, std::string_view window_label,
                   std::string_view webview_label, bool local_page, std::string_view url) {
  if (grant.operation != operation) return false;
  if (grant.origin == OriginKind::Local) {
    if (!local_page) return false;
  } else if (local_page || !any_match(grant.remote_urls, url)) {
    return false;
  }
  // One matching label is enough. An empty pattern list matches nothing, so a grant without
  // windows and webviews never applies.
  return any_match(grant.windows, window_label) || any_match(grant.webviews, webview_label);
}

}  // namespace

// None means refused, and an empty list means allowed without a scope. Otherwise the list holds
// the scopes of all matching grants.
std::optional<std::vector<Scope>> authorize(const Authority& authority, std::string_view operation,
                                            std::string_view window_label, std::string_view webview_label,
                                            bool local_page, std::string_view url) {
  // Looked at first, so that a denial wins over any grant.
  for (const auto& grant : authority.denied) {
    if (grant_matches(grant, operation, window_label, webview_label, local_page, url)) return std::nullopt;
  }
  std::optional<std::vector<Scope>> scopes;
  for (const auto& grant : authority.grants) {
    if (!grant_matches(grant, operation, window_label, webview_label, local_page, url)) continue;
    if (!scopes) scopes.emplace();
    if (grant.scope) {
      auto found = authority.scopes.find(*grant.scope);
      if (found != authority.scopes.end()) scopes->push_back(found->second);
    }
  }
  return scopes;
}

}  // namespace detail
}  // namespace folivox::framework
