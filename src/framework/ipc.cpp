// Receiving side of page messages: the gate, the allow-list and the
// framework's own operations; and the app origin's responses.
#include <algorithm>
#include <exception>
#include <expected>
#include <string_view>
#include <utility>

#include "base/url.h"
#include "framework/core.h"
#include "json/bounded_json.h"

namespace folivox::framework::detail {
namespace {

constexpr std::string_view kInvokeKeyField = "__FOLIVOX_INVOKE_KEY__";

// The message object, or why it is refused.
std::expected<Json, std::string_view> read_message(std::string_view body) {
  // Checked before parsing, so an oversized text costs no parse.
  if (body.size() > kMaxPageMessageBytes) return std::unexpected("too large");
  auto parsed = bounded_json::parse<Json>(body);
  if (!parsed) return std::unexpected(bounded_json::describe(parsed.error()));
  if (!parsed->is_object()) return std::unexpected("not an object");
  return std::move(*parsed);
}

// Accepts only what the parser stores as an unsigned integer: 7 passes, while -1, 7.0 and "7" give
// none. On a value that is not an object find() returns end(), so an empty envelope simply has no
// ids.
std::optional<std::uint64_t> callback_id(const Json& message, std::string_view key) {
  auto found = message.find(key);
  if (found == message.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

// Points into the invocation's own arguments, so it is valid only while they stay unchanged. Null
// means the name is absent or the arguments are no object; a member that is present with the JSON
// value null still gives a pointer.
const Json* argument(const Invocation& invocation, std::string_view name) {
  const Json& args = invocation.arguments();
  if (!args.is_object()) return nullptr;
  auto found = args.find(name);
  return found == args.end() ? nullptr : &*found;
}

// Absent and wrongly typed look the same to the caller. With value_or() a label of 5 therefore
// counts as no label, and the sender's own is used.
std::optional<std::string> string_argument(const Invocation& invocation, std::string_view name) {
  const Json* value = argument(invocation, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

void answer_with(Invocation& invocation, const Result<>& result) {
  if (result) {
    invocation.resolve(nullptr);
  } else {
    invocation.reject(result.error().message);
  }
}

// For Result<> overload resolution prefers the plain function above, which answers null; here the
// value itself becomes the answer.
template <class T>
void answer_with(Invocation& invocation, const Result<T>& result) {
  if (result) {
    invocation.resolve(*result);
  } else {
    invocation.reject(result.error().message);
  }
}

std::string not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }
std::string not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace

// Takes a page's text through a fixed order of checks: reply ids, invoke key, shape of the
// message, authority, and only then the command. From the key check on, a refusal is sent through
// the invocation. Because the key comes first, a sender without it gets the same answer whatever
// else is wrong with the text.
void AppCore::page_message(const PageMessage& message) {
  auto read = read_message(message.body);
  // A refused text is still answered when its ids can be found; the key is
  // checked first all the same.
  Json envelope = read ? Json() : bounded_json::top_level_scalars<Json>(message.body);
  // Either the parsed message or what could be salvaged from a refused one. The salvaged envelope
  // serves only for the ids and the key, since a refused text is rejected before `cmd` is looked
  // up.
  const Json& head = read ? *read : envelope;
  auto callback = callback_id(head, "callback");
  auto error = callback_id(head, "error");
  // Without both ids there is nobody to answer.
  if (!callback || !error) return;

  // The invocation is built on this state before the command is known, so that early refusals can
  // be answered. Command, arguments and scopes are filled in later through `state`, and the
  // handlers read them through the invocation; they must be set before dispatch.
  auto state = std::make_shared<InvocationState>();
  state->app = shared_from_this();
  state->webview_label = message.webview_label;
  // The web view's label doubles as the window label, so a window operation without a label acts
  // on the window the message came from.
  state->window_label = message.webview_label;
  state->url = message.url;
  state->origin = origin_of(message.url);
  // The top frame gets id 0 whatever number the message carries.
  state->frame_id = message.top_frame ? 0 : message.frame_id;
  state->callback = *callback;
  state->error = *error;
  state->document = document_of(message.webview_label);
  Invocation invocation(state);

  auto key = head.find(kInvokeKeyField);
  // The type test has to precede get_ref(), which throws when the value is not a string.
  if (key == head.end() || !key->is_string() ||
      !keys_equal(key->get_ref<const std::string&>(), parts_.invoke_key)) {
    invocation.reject("Invalid invoke key");
    return;
  }
  if (!read) {
    invocation.reject("Invalid invoke message: " + std::string(read.error()));
    return;
  }
  Json& parsed = *read;
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    invocation.reject("Invalid invoke message");
    return;
  }
  state->command = cmd->get<std::string>();
  // Moves the payload out of the parsed message, which must not be read for it again. A missing or
  // null payload becomes an empty object; an array or a scalar stays as it is, and argument() then
  // finds nothing in it.
  if (auto payload = parsed.find("payload"); payload != parsed.end()) state->arguments = std::move(*payload);
  if (state->arguments.is_null()) state->arguments = Json::object();
  if (auto options = parsed.find("options"); options != parsed.end()) state->options = std::move(*options);
  if (state->options.is_null()) state->options = Json::object();

  // Only the top-level document of a known web view counts as a page at all;
  // it is one of ours when it was loaded from the app origin.
  bool top = message.top_frame && window(message.webview_label).has_value();
  // A subframe is not local even when it was loaded from the app origin, because `top` is required
  // as well.
  bool local = top && state->origin == app_origin_;
  // No value means refused; a list, even an empty one, means granted. The authority lock is held
  // only during the lookup, not while a command runs.
  auto lookup = [&]() -> std::optional<std::vector<Scope>> {
    if (!top) return std::nullopt;
    std::lock_guard lock(authority_mutex_);
    return authorize(context_.authority, state->command, state->window_label, state->webview_label, local,
                     state->url);
  };

  const std::string& name = state->command;
  // A name with a colon, such as "opener:open_url", is an operation of the framework or a plugin
  // and needs a grant even from a local page. The scopes found are kept for the handler to apply.
  if (name.find(':') != std::string::npos) {
    auto scopes = lookup();
    if (!scopes) {
      invocation.reject(not_allowed(name));
      return;
    }
    state->scopes = std::move(*scopes);
    dispatch_operation(invocation);
    return;
  }
  // Application commands from a local page run without a grant unless app_permissions is set.
  // Everything else needs one: a message from a subframe has `local` false, so the lookup runs,
  // finds `top` false and refuses.
  if ((!local || context_.authority.app_permissions) && !lookup()) {
    invocation.reject(not_allowed(name));
    return;
  }
  bool known = false;
  try {
    // True means the handler has taken the call, and nothing more is answered here. A missing
    // handler counts as an unknown command.
    known = parts_.command_handler && parts_.command_handler(invocation);
  } catch (const std::exception& failure) {
    invocation.reject(std::string(failure.what()));
    return;
  } catch (...) {
    invocation.reject(not_found(name));
    return;
  }
  if (!known) invocation.reject(not_found(name));
}

// Splits at the first colon, so "a:b:c" is group "a" and operation "b:c". The core's groups are
// asked first, then the plugins in list order until one returns true; a plugin sharing a core
// group's name sees only operations the core does not know.
void AppCore::dispatch_operation(Invocation& invocation) {
  const std::string& name = invocation.command();
  std::size_t colon = name.find(':');
  std::string_view group = std::string_view(name).substr(0, colon);
  std::string_view operation = std::string_view(name).substr(colon + 1);
  try {
    if (core_operation(group, operation, invocation)) return;
    for (Plugin* plugin : plugins()) {
      if (plugin->name() == group && plugin->handle(operation, invocation)) return;
    }
  } catch (const std::exception& failure) {
    invocation.reject(std::string(failure.what()));
    return;
  }
  invocation.reject(not_found(name));
}

// True means the invocation has been answered, by a rejection too; false means the operation is
// unknown. Bad arguments must therefore return true, or dispatch_operation() would go on to the
// plugins and reject a second time.
bool AppCore::core_operation(std::string_view group, std::string_view operation, Invocation& invocation) {
  if (group == "app") {
    if (operation != "version") return false;
    invocation.resolve(context_.version.empty() ? context_.package.version : context_.version);
    return true;
  }
  if (group == "event") {
    if (operation == "listen") {
      auto event = string_argument(invocation, "event");
      const Json* handler = argument(invocation, "handler");
      // Both arguments are checked before an id is taken, so a refused call uses up none and
      // stores nothing.
      if (!event || !is_valid_event_name(*event)) {
        invocation.reject("invalid event name: " + event.value_or(""));
        return true;
      }
      if (!handler || !handler->is_number_unsigned()) {
        invocation.reject("invalid listener callback");
        return true;
      }
      const Json* target = argument(invocation, "target");
      std::uint32_t id;
      {
        // Taking the id and storing the listener form one step under the lock, which is released
        // before the answer goes out.
        std::lock_guard lock(mutex_);
        id = next_listener_++;
        listeners_.push_back(Listener{id, *event, invocation.webview_label(), handler->get<std::uint64_t>(),
                                      target ? *target : Json()});
      }
      invocation.resolve(id);
      return true;
    }
    if (operation == "unlisten") {
      auto event = string_argument(invocation, "event");
      const Json* id = argument(invocation, "eventId");
      // Id, event and web view must all match, so a page cannot remove a listener of another web
      // view. The answer is null whether or not anything was removed, and for unusable arguments
      // as well.
      if (event && id && id->is_number_unsigned()) {
        std::uint64_t wanted = id->get<std::uint64_t>();
        std::lock_guard lock(mutex_);
        std::erase_if(listeners_, [&](const Listener& l) {
          return l.id == wanted && l.event == *event && l.webview == invocation.webview_label();
        });
      }
      invocation.resolve(nullptr);
      return true;
    }
    return false;
  }
  if (group == "webview") {
    if (operation != "set_zoom") return false;
    std::string label = string_argument(invocation, "label").value_or(invocation.webview_label());
    const Json* value = argument(invocation, "value");
    // Integers and fractions both pass; only the type is checked here.
    if (!value || !value->is_number()) {
      invocation.reject("invalid zoom factor");
      return true;
    }
    auto target = this->window(label);
    if (!target) {
      invocation.reject("webview not found");
      return true;
    }
    answer_with(invocation, target->webview().set_zoom(value->get<double>()));
    return true;
  }
  if (group == "window") return window_operation(operation, invocation);
  return false;
}

bool AppCore::window_operation(std::string_view operation, Invocation& invocation) {
  // This list is what lets the last branch below assume set_theme. A new operation needs an entry
  // here and a branch of its own; with the entry alone it would be handled as a theme change.
  static constexpr std::string_view kKnown[] = {"close",         "is_focused",     "is_fullscreen",
                                                "is_maximized",  "minimize",       "set_fullscreen",
                                                "set_theme",     "start_dragging", "toggle_maximize"};
  if (std::find(std::begin(kKnown), std::end(kKnown), operation) == std::end(kKnown)) return false;
  std::string label = string_argument(invocation, "label").value_or(invocation.window_label());
  auto target = this->window(label);
  if (!target) {
    invocation.reject("window not found");
    return true;
  }
  if (operation == "close") {
    answer_with(invocation, target->close());
  } else if (operation == "is_focused") {
    answer_with(invocation, target->is_focused());
  } else if (operation == "is_fullscreen") {
    answer_with(invocation, target->is_fullscreen());
  } else if (operation == "is_maximized") {
    answer_with(invocation, target->is_maximized());
  } else if (operation == "minimize") {
    answer_with(invocation, target->minimize());
  } else if (operation == "start_dragging") {
    answer_with(invocation, target->start_dragging());
  } else if (operation == "toggle_maximize") {
    answer_with(invocation, target->toggle_maximize());
  } else if (operation == "set_fullscreen") {
    const Json* value = argument(invocation, "value");
    // Only a real boolean counts: 1 and "true" are rejected.
    if (!value || !value->is_boolean()) {
      invocation.reject("invalid full-screen value");
    } else {
      answer_with(invocation, target->set_fullscreen(value->get<bool>()));
    }
  } else {  // set_theme
    const Json* value = argument(invocation, "value");
    // Three outcomes: "light" or "dark" sets a theme, a missing or null value passes on an empty
    // optional, and anything else, such as "blue", is rejected without touching the window.
    std::optional<Theme> theme;
    bool valid = true;
    if (value && value->is_string() && *value == "light") {
      theme = Theme::Light;
    } else if (value && value->is_string() && *value == "dark") {
      theme = Theme::Dark;
    } else if (value && !value->is_null()) {
      valid = false;
    }
    if (!valid) {
      invocation.reject("invalid theme");
    } else {
      answer_with(invocation, target->set_theme(theme));
    }
  }
  return true;
}

// ----------------------------------------------------------------- schemes

namespace {

SchemeResponse text_response(int status, std::string_view text) {
  SchemeResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
  response.body = std::vector<std::uint8_t>(text.begin(), text.end());
  return response;
}

// The path of an address, or of a bare path, without query or fragment.
std::string path_of(std::string_view uri) {
  if (auto url = base::parse_url(uri)) return std::move(url->path);
  // For a bare path: "/a/b?x#y" is cut at index 4 to "/a/b"; without either mark the whole text is
  // kept.
  return std::string(uri.substr(0, uri.find_first_of("?#")));
}

}  // namespace

// The app scheme is tested first, so a registered handler of the same name is never reached.
// Entries with an empty handler are passed over, though uri_schemes() still lists their names.
SchemeResponse AppCore::scheme_request(std::string_view scheme, const SchemeRequest& request) {
  if (scheme == kAppScheme) return serve_app_origin(request);
  for (const auto& [name, handler] : parts_.schemes) {
    if (name == scheme && handler) {
      AppHandle app = self_handle();
      return handler(app, request);
    }
  }
  return text_response(404, "unknown scheme");
}

std::vector<std::string> AppCore::uri_schemes() const {
  std::vector<std::string> names;
  for (const auto& [name, handler] : parts_.schemes) names.push_back(name);
  return names;
}

SchemeResponse AppCore::serve_app_origin(const SchemeRequest& request) {
  const std::string path = path_of(request.uri);
  if (!path.starts_with(kBytesPath)) {
    return context_.assets ? context_.assets->serve(request) : text_response(404, "no assets");
  }
  std::string token(path.substr(kBytesPath.size()));
  std::optional<SharedBytes> bytes;
  {
    // Finding and erasing under one lock keeps two simultaneous requests from both getting the
    // bytes. A request with another method or from another web view leaves the entry in place for
    // the right one.
    std::lock_guard lock(mutex_);
    auto found = bytes_.find(token);
    // One fetch per answer, and only by the web view it was meant for.
    if (found != bytes_.end() && request.method == "GET" &&
        (request.webview_label.empty() || request.webview_label == found->second.webview)) {
      bytes = std::move(found->second.bytes);
      bytes_.erase(found);
    }
  }
  // An unknown token, one already fetched and a request that did not qualify all get the same
  // answer.
  if (!bytes) return text_response(404, "no such answer");
  SchemeResponse response;
  response.headers = {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-store"}};
  response.body = std::move(*bytes);
  return response;
}

}  // namespace folivox::framework::detail
