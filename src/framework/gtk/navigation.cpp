#include "framework/gtk/navigation.h"

#include <cstdio>

#include "base/url.h"
#include "framework/core.h"

namespace folivox::framework::gtk {

namespace {

using Weak = std::weak_ptr<Navigation>;

void connect_weak(gpointer object, const char* signal, GCallback callback, Weak weak) {
  g_signal_connect_data(object, signal, callback, new Weak(std::move(weak)),
                        [](gpointer data, GClosure*) { delete static_cast<Weak*>(data); }, G_CONNECT_DEFAULT);
}

std::shared_ptr<Navigation> lock(gpointer data) { return static_cast<Weak*>(data)->lock(); }

}  // namespace

void Navigation::connect(WebKitWebView* view) {
  view_ = view;
  connect_weak(view, "decide-policy", G_CALLBACK(on_decide_policy), weak_from_this());
  connect_weak(view, "resource-load-started", G_CALLBACK(on_resource_load_started), weak_from_this());
  auto pressed = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    if (auto self = lock(data)) self->pressed_at_ = g_get_monotonic_time();
    return FALSE;
  };
  connect_weak(view, "button-press-event", G_CALLBACK(pressed), weak_from_this());
  connect_weak(view, "key-press-event", G_CALLBACK(pressed), weak_from_this());
}

bool Navigation::take_activation() {
  constexpr gint64 kActivationUs = 1'000'000;
  gint64 at = pressed_at_;
  pressed_at_ = 0;
  return at != 0 && g_get_monotonic_time() - at <= kActivationUs;
}

bool Navigation::top_frame_allowed(const char* uri, bool user_gesture) {
  if (!uri || !*uri) return true;
  // With the loop gone nobody can say the address is allowed.
  if (env_->host && env_->host->navigation_allowed(label_, uri, user_gesture)) return true;
  refused_ = uri;
  return false;
}

void Navigation::refuse(const char* uri, const char* what) {
  refused_ = uri;
  // The origin only: the rest of an address may carry what no log should.
  std::string_view text = uri;
  std::string where = base::url_scheme(text).value_or("an address without a scheme");
  if (where == "http" || where == "https") where = detail::origin_of(text);
  std::fprintf(stderr, "web view %s: refused %s to %s\n", label_.c_str(), what, where.c_str());
}

gboolean Navigation::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
  auto self = lock(data);
  if (!self) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No pop-up windows: outside links reach the system browser through the
    // page's link interception instead.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!self->main()) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // A decision does not tell the top frame from a subframe, so anything
    // neither may load stops here; the host still hears of it, for the
    // system browser.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || detail::origin_of(uri) == kAppOrigin || subframe_url_allowed(uri)) return FALSE;
    bool gesture = webkit_navigation_action_is_user_gesture(action) && self->take_activation();
    self->top_frame_allowed(uri, gesture);
    self->refuse(uri, "a navigation");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!uri) return FALSE;
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      // The load itself was checked when it started; a document from another
      // origin never commits in the main web view all the same.
      if (detail::origin_of(uri) == kAppOrigin) return FALSE;
    } else if (subframe_url_allowed(uri) || detail::origin_of(uri) == kAppOrigin) {
      return FALSE;
    } else {
      // A subframe that got elsewhere through a redirect.
      self->refuse(uri, "a frame's document");
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// The top frame's document request, and each redirect of it: load events
// come too early to name the new address, and navigation decisions do not
// tell the top frame from a subframe.
void Navigation::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                          gpointer data) {
  auto self = lock(data);
  if (!self || resource != webkit_web_view_get_main_resource(view)) return;
  // Redirects are the server's doing, never the user's.
  if (!self->top_frame_allowed(webkit_uri_request_get_uri(request), false)) {
    webkit_web_view_stop_loading(view);
    return;
  }
  connect_weak(resource, "sent-request",
               G_CALLBACK(+[](WebKitWebResource*, WebKitURIRequest* next, WebKitURIResponse* redirect, gpointer data) {
                 auto self = lock(data);
                 if (!self || !redirect) return;
                 if (!self->top_frame_allowed(webkit_uri_request_get_uri(next), false)) {
                   webkit_web_view_stop_loading(self->view_);
                 }
               }),
               self->weak_from_this());
}

}  // namespace folivox::framework::gtk
