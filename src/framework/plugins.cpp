// The plugins: single instance, deep links, dialogs, URL opener, updater.
#include "base/text.h"
#include "base/url.h"
#include "framework/core.h"

namespace folivox::framework {

// ---------------------------------------------------------- single instance

SingleInstancePlugin::SingleInstancePlugin(Callback callback) : callback_(std::move(callback)) {}

std::expected<void, BuildFailure> SingleInstancePlugin::initialize(AppHandle& app) {
  auto& backend = app.core()->backend();
  auto primary = backend.acquire_single_instance(app.context().identifier, app.args(), app.current_dir());
  // Two levels are tested: an error means the backend could not settle who is primary, while a
  // false value inside a success means another instance took the arguments. Both stop the build,
  // so plugins later in the list are not initialised in that process.
  if (!primary) return std::unexpected(BuildFailure{"single instance: " + primary.error().message, kFatalExitCode});
  if (!*primary) return std::unexpected(BuildFailure{"handed over to the running instance", 0});
  return {};
}

// Does no thread switch of its own: the callback runs on the thread of the caller. An empty
// callback drops the hand-over.
void SingleInstancePlugin::deliver(AppHandle& app, std::vector<std::string> argv, std::string cwd) {
  if (callback_) callback_(app, std::move(argv), std::move(cwd));
}

// ---------------------------------------------------------------- deep link

std::expected<void, BuildFailure> DeepLinkPlugin::initialize(AppHandle& app) {
  std::lock_guard lock(mutex_);
  schemes_.clear();
  for (const auto& scheme : app.context().deep_link_schemes) {
    schemes_.push_back(base::ascii_lower(scheme));
  }
  std::vector<std::string> links;
  const auto& args = app.args();
  // Skips the program path at index 0. Unlike handle_cli_arguments(), this picks links out from
  // among other arguments and notifies no listener; they are found through get_current().
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (is_registered_link(args[i])) links.push_back(args[i]);
  }
  // Without links current_ is left alone, so get_current() reports none instead of an empty list.
  if (!links.empty()) current_ = std::move(links);
  return {};
}

// Reads schemes_ without locking, so the caller must hold mutex_; taking it here would lock it
// twice. For "abc:" the scheme has 3 characters and 3 + 1 equals the text's 4, so it is refused;
// "abc:x" passes if the scheme is registered.
bool DeepLinkPlugin::is_registered_link(std::string_view text) const {
  const auto scheme = base::url_scheme(text);
  // A bare "scheme:" carries no link.
  if (!scheme || scheme->size() + 1 == text.size()) return false;
  for (const auto& registered : schemes_) {
    if (registered == *scheme) return true;
  }
  return false;
}

void DeepLinkPlugin::on_open_url(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

Result<std::optional<std::vector<std::string>>> DeepLinkPlugin::get_current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

bool DeepLinkPlugin::handle_cli_arguments(const std::vector<std::string>& argv) {
  bool lone_link;
  {
    // Released before deliver(), which takes the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    lone_link = argv.size() == 2 && is_registered_link(argv[1]);
  }
  if (!lone_link) return false;
  deliver({argv[1]});
  return true;
}

// Stores the links first and notifies afterwards, so a listener that asks get_current() already
// sees them. The payload is built before `urls` is moved away.
void DeepLinkPlugin::deliver(std::vector<std::string> urls) {
  Json payload = Json::array();
  for (const auto& url : urls) payload.push_back(url);
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    current_ = std::move(urls);
    // Listeners are called from a copy with the lock released, so they may call back into the
    // plugin. One that is added meanwhile first hears of the next delivery.
    listeners = listeners_;
  }
  // Arguments may hold bytes that are not UTF-8. They are replaced in the payload, where the
  // default mode would throw; current_ keeps them unchanged.
  std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  for (const auto& listener : listeners) {
    if (listener) listener(text);
  }
}

// ------------------------------------------------------------------ dialogs

std::expected<void, BuildFailure> DialogPlugin::initialize(AppHandle& app) {
  // Held weakly, so the plugin does not keep the core alive. Before this runs, or once the core is
  // gone, the methods fail with "no application".
  app_ = app.core();
  return {};
}

Result<> DialogPlugin::show_message(MessageDialog dialog, std::function<void()> on_closed) {
  auto core = app_.lock();
  if (!core) return fail("no application");
  // The captured core stays alive until the task has run. The result covers only the posting: a
  // failure to show the dialog is discarded.
  return core->run_on_main_thread([core, dialog = std::move(dialog), on_closed = std::move(on_closed)]() mutable {
    (void)core->backend().show_message_dialog(dialog, std::move(on_closed));
  });
}

Result<> DialogPlugin::run_message(const MessageDialog& dialog) {
  auto core = app_.lock();
  if (!core) return fail("no application");
  if (!core->backend().is_main_thread()) return fail("a waited-for message runs on the main thread");
  return core->backend().run_message_dialog(dialog);
}

Result<std::optional<std::string>> DialogPlugin::save_file(SaveDialog dialog) {
  auto core = app_.lock();
  if (!core) return fail("no application");
  // Waiting for the user on the main thread would stop the event loop.
  if (core->backend().is_main_thread()) return fail("the save dialog cannot be awaited on the main thread");
  return core->backend().save_file_dialog(dialog);
}

// ------------------------------------------------------------------- opener

OpenerPlugin::OpenerPlugin(bool intercept_links) : intercept_links_(intercept_links) {}

std::expected<void, BuildFailure> OpenerPlugin::initialize(AppHandle& app) {
  app_ = app.core();
  return {};
}

std::string OpenerPlugin::page_script() const {
  return intercept_links_ ? std::string(detail::link_interception_script()) : std::string();
}

bool OpenerPlugin::handle(std::string_view operation, Invocation& invocation) {
  if (operation != "open_url") return false;
  const Json& args = invocation.arguments();
  // Stays empty when the argument is missing or no string, and then goes through the scope check
  // like any other.
  std::string url;
  if (args.is_object()) {
    auto found = args.find("url");
    if (found != args.end() && found->is_string()) url = found->get<std::string>();
  }
  bool allowed = false;
  // A denial in any scope wins over every allowance: if the first scope allows the address and the
  // second denies it, `allowed` goes back to false and the loop ends. Without scopes nothing is
  // allowed.
  for (const auto& scope : invocation.scopes()) {
    bool denied = false;
    for (const auto& pattern : scope.deny) denied = denied || wildcard_match(pattern, url);
    if (denied) {
      allowed = false;
      break;
    }
    for (const auto& pattern : scope.allow) allowed = allowed || wildcard_match(pattern, url);
  }
  if (!allowed) {
    invocation.reject("Not allowed to open url " + url);
    return true;
  }
  // Must follow the check above, since open_url() itself applies no scope.
  auto opened = open_url(url);
  if (opened) {
    invocation.resolve(nullptr);
  } else {
    invocation.reject(opened.error().message);
  }
  return true;
}

Result<> OpenerPlugin::open_url(std::string_view url) {
  auto core = app_.lock();
  if (!core) return fail("no application");
  return core->backend().open_url(url);
}

// ------------------------------------------------------------------ updater

std::expected<void, BuildFailure> UpdaterPlugin::initialize(AppHandle& app) {
  config_ = app.context().updater;
  return {};
}

}  // namespace folivox::framework
