// Where a web view's frames may go (only src/framework/gtk/).
//
//  - The top frame asks the host before it leaves for another address; the
//    main web view never shows a document of another origin.
//  - Subframes of the main web view stay local (subframe_url_allowed).
//  - Handlers hold the policy weakly: a policy gone with its window leaves
//    them with nothing to do.
#pragma once

#include <memory>
#include <string>

#include "framework/gtk/internal.h"

namespace folivox::framework::gtk {

class Navigation : public std::enable_shared_from_this<Navigation> {
 public:
  Navigation(std::shared_ptr<Env> env, std::string label) : env_(std::move(env)), label_(std::move(label)) {}

  // Main thread, once.
  void connect(WebKitWebView* view);
  // The address was kept from the web view on purpose (its load error is
  // no fault).
  bool refused(const char* uri) const { return uri && refused_ == uri; }

 private:
  bool main() const { return label_ == kMainLabel; }
  bool top_frame_allowed(const char* uri, bool user_gesture);
  // WebKit counts script that runs on from a command answer as a user
  // gesture; only a real press in the view, within a moment and once, does.
  bool take_activation();
  void refuse(const char* uri, const char* what);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                       gpointer data);

  std::shared_ptr<Env> env_;
  std::string label_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  std::string refused_;  // the last address the web view was kept from
  gint64 pressed_at_ = 0;  // monotonic µs of the last button or key press; 0: used
};

}  // namespace folivox::framework::gtk
