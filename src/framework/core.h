// The framework core behind the public handles (internal to the area).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/backend.h"
#include "framework/framework.h"

namespace folivox::framework::detail {

// Declares the state the core keeps and the records that pass through it. BuilderParts carries
// what was registered before the build, and AppCore takes it over together with the context and
// the backend. A page call lives in an InvocationState, which points back to the core and ends in
// answer() or answer_bytes(). AppCore serves the public handles on one side and, as Host, the
// backend's callbacks on the other.
struct BuilderParts {
  std::string invoke_key;
  std::string transport_script;
  std::vector<std::pair<std::string, UriSchemeHandler>> schemes;
  SetupHandler setup;
  std::vector<WebviewEventHandler> webview_handlers;
  std::vector<MenuEventHandler> menu_handlers;
  // Owned here until release_plugins() empties the list. Initialised front to back, destroyed back
  // to front.
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler command_handler;
};

class AppCore;

// One page call, held through a shared_ptr by whoever may answer it. Its own pointer to the core
// keeps the core alive while the call is pending.
struct InvocationState {
  std::shared_ptr<AppCore> app;
  std::string command;
  Json arguments;
  Json options;
  std::string webview_label;
  std::string window_label;
  std::string url;
  std::string origin;
  std::uint64_t frame_id = 0;
  // Page-side ids: answer() uses callback for success and error for failure, while answer_bytes()
  // sends both.
  std::uint64_t callback = 0;
  std::uint64_t error = 0;
  std::uint64_t document = 0;  // the web view's document generation at arrival
  std::vector<Scope> scopes;
  // Goes from false to true once, by an atomic exchange, which is what limits a call to a single
  // answer.
  std::atomic<bool> answered{false};
};

// Must be created as a shared_ptr: handles, posted tasks and pending answers all use
// shared_from_this(). Expected order is attach(), initialize_plugins(), then run() at most once.
class AppCore final : public Host, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(BuilderParts parts, Context context, std::unique_ptr<Backend> backend);
  ~AppCore() override;

  void attach();
  std::expected<void, BuildFailure> initialize_plugins();
  int run(RunEventHandler handler);
  // After the loop: plugins go first so that their platform resources (the
  // single-instance channel) are released before a restart.
  void release_plugins();
  void discard_if_never_run();

  Backend& backend() { return *backend_; }
  const Context& context() const override { return context_; }
  const std::string& app_origin() const { return app_origin_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::string& current_dir() const { return cwd_; }
  std::vector<Plugin*> plugins() const;

  bool manage(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state(std::type_index type) const;

  Result<> run_on_main_thread(std::function<void()> task);
  Result<> emit(std::string_view event, const Json& payload);
  void request_exit(std::optional<int> code);

  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;
  Result<Window> create_window(const WindowConfig& config);

  // Answers an invocation once; false when it was answered before.
  bool answer(const std::shared_ptr<InvocationState>& invocation, bool ok, Json value);
  bool answer_bytes(const std::shared_ptr<InvocationState>& invocation, SharedBytes bytes);

  // Host
  const std::string& invoke_key() const override { return parts_.invoke_key; }
  void page_message(const PageMessage& message) override;
  bool navigation_allowed(std::string_view webview_label, std::string_view url, bool user_gesture) override;
  void page_load_started(std::string_view webview_label) override;
  void window_event(std::string_view label, const WindowEvent& event) override;
  void webview_event(std::string_view label, const WebviewEvent& event) override;
  void menu_event(std::string_view id) override;
  void second_instance(std::vector<std::string> argv, std::string cwd) override;
  void deep_link(std::vector<std::string> urls) override;
  void exit_requested(std::optional<int> code) override;
  SchemeResponse scheme_request(std::string_view scheme, const SchemeRequest& request) override;
  std::vector<std::string> uri_schemes() const override;

 private:
  // One page-side subscription. emit_now() matches on the event name alone and sends id and
  // handler to the page as a pair.
  struct Listener {
    std::uint32_t id = 0;
    std::string event;
    std::string webview;
    std::uint64_t handler = 0;
    Json target;
  };
  // A byte result waiting for its page. The label lets forget_webview() drop it when that web view
  // reloads or closes.
  struct PendingBytes {
    std::string webview;
    SharedBytes bytes;
  };

  void on_ready();
  void handle_exit_request(std::optional<int> code);
  void dispatch_run_event(RunEvent& event);
  void emit_now(const std::string& event, const Json& payload);
  void deliver_answer(const std::shared_ptr<InvocationState>& invocation, AnswerRecord record);
  void dispatch_operation(Invocation& invocation);
  bool core_operation(std::string_view group, std::string_view operation, Invocation& invocation);
  bool window_operation(std::string_view operation, Invocation& invocation);
  SchemeResponse serve_app_origin(const SchemeRequest& request);
  void forget_webview(std::string_view label);
  std::uint64_t document_of(std::string_view label) const;

  BuilderParts parts_;
  Context context_;
  std::unique_ptr<Backend> backend_;
  std::string app_origin_;
  std::vector<std::string> args_;
  std::string cwd_;
  RunEventHandler run_handler_;
  // Throws std::bad_weak_ptr when no shared_ptr owns the core, so it cannot be used in the
  // constructor.
  AppHandle self_handle() { return AppHandle(shared_from_this()); }

  // Not recursive: window(), plugins(), document_of() and forget_webview() lock it themselves and
  // must be called without it. The plugin list in parts_ is also read and swapped under it.
  mutable std::mutex mutex_;  // state_, windows_, listeners_, bytes_, documents_
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows_;
  std::vector<Listener> listeners_;
  std::uint32_t next_listener_ = 1;
  // Keyed by the random token alone, not by the whole address.
  std::map<std::string, PendingBytes, std::less<>> bytes_;
  // Current document number by window label: 1 on creation, one more on each page load, removed
  // when the window is destroyed.
  std::map<std::string, std::uint64_t, std::less<>> documents_;
  std::mutex authority_mutex_;

  // Set by run() or by discard_if_never_run(), whichever comes first; the loop cannot start after
  // that.
  std::atomic<bool> ran_{false};
  // Once true, request_exit() and handle_exit_request() return at once, so no further
  // ExitRequested events are sent.
  std::atomic<bool> exiting_{false};
  // Written by on_ready() while the loop runs and read by run() after the loop has returned.
  bool setup_failed_ = false;
  bool had_window_ = false;
};

// Prefix of the one-shot byte answers at the app origin.
inline constexpr std::string_view kBytesPath = "/__folivox/bytes/";
// Sixteen times the largest message the page sends (a 256 KiB log batch).
inline constexpr std::size_t kMaxPageMessageBytes = 4u << 20;

// Callers compare the whole result for equality; a prefix test on the address would also match
// longer host names.
std::string origin_of(std::string_view url);
bool keys_equal(std::string_view a, std::string_view b);
std::string make_invoke_key();
// Forms the last part of a byte result's address and its key in bytes_.
std::string random_token();

// Page scripts shipped in the executable.
std::string_view bootstrap_script();
std::string_view link_interception_script();
// The GTK backend's window.ipc for the page, and its relay to the shell.
std::string_view ipc_bridge_script();
std::string_view ipc_relay_script();
std::string_view frame_media_script();

// The allow-list decision: the scopes of the matching grants, or none.
std::optional<std::vector<Scope>> authorize(const Authority& authority, std::string_view operation,
                                            std::string_view window_label, std::string_view webview_label,
                                            bool local_page, std::string_view url);

}  // namespace folivox::framework::detail
