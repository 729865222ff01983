// The local store's and the library's commands, the telemetry device and the
// service's profile page.
#include "base/url.h"
#include "commands/catalogue/access.h"
#include "diagnostics/diagnostics.h"
#include "framework/plugins.h"
#include "library/library.h"
#include "network/client_headers.h"
#include "network/os_version.h"
#include "storage/storage.h"

namespace folivox::commands {
namespace {

// The page picks platform features by these names; the service counts them.
constexpr std::string_view kTelemetryArch = "x86_64";
// The reported platform is fixed by these constants rather than looked up at run time. Only the
// device id and the OS version are read when the command runs.
constexpr std::string_view kTelemetryOsType = "windows";
// Starts with a slash because it is appended directly to region.base.
constexpr std::string_view kServiceProfilesPath = "/library/profiles";
constexpr std::string_view kServiceProfilesRefused = "The service profiles address is not allowed.";
constexpr std::string_view kOpenerUnavailable = "The URL opener is unavailable.";

// A missing or null search arrives as none, and goes to the library in that form, distinct from an
// empty text.
struct BookListRequest {
  std::optional<std::string> search;
  bool recent = false;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
};

// No check is needed between the reads: after the first failure the later ones return empty
// values, and the table drops this half-filled request without running the body.
BookListRequest read_book_list_request(Arguments& args) {
  BookListRequest request;
  request.search = args.optional_text("search");
  request.recent = args.boolean("recent");
  request.offset = args.u32("offset");
  request.limit = args.u32("limit");
  return request;
}

struct RenameRequest {
  std::string local_book_id;
  std::string title;
};

// Without a displayName, or with a null one, the store receives none and has to cope with the
// missing name itself.
struct AccountProfileRequest {
  std::string account_id;
  std::optional<std::string> display_name;
};

// Shared by the three commands whose only argument is a book id: delete_book, mark_book_opened and
// delete_local_book_copy.
std::string read_local_book_id(Arguments& args) { return args.text("localBookId"); }

// The body on the state's store, or APP_STATE_UNAVAILABLE before setup.
template <typename Fn>
auto with_storage(const CommandContext& context, Fn&& fn)
    -> std::expected<typename std::invoke_result_t<Fn, storage::StorageState&>::value_type, NativeError> {
  // Held in a local until fn returns, so the state stays alive while fn works on the store. The
  // state must already own a store, as the pointer is dereferenced directly.
  auto state = app_state(context);
  if (!state) return std::unexpected(state.error());
  // The body's result passes through unchanged. The body must return a std::expected, because the
  // return type above is built from its value_type.
  return fn(*(*state)->storage);
}

// Fits with_storage as a plain function, so the command passes it by name.
std::expected<nlohmann::json, NativeError> telemetry_device(storage::StorageState& storage) {
  auto device_id = storage::read_device_id(storage);
  // Without a device id the whole command fails; the page never gets a record with that key left
  // out.
  if (!device_id) return std::unexpected(std::move(device_id.error()));
  // The sorted flavour keeps the keys in byte order.
  return nlohmann::json{{"arch", kTelemetryArch},
                        {"deviceId", *device_id},
                        {"osType", kTelemetryOsType},
                        {"osVersion", network::os_version_text()},
                        {"version", network::kClientVersion}};
}

// A store write that the web view aborts carries no reason: the page asks
// this to tell a full disk from other failures.
std::expected<nlohmann::json, NativeError> storage_space(storage::StorageState& storage) {
  // An unknown amount is answered as null and the command still succeeds, so the page can tell
  // "could not measure" from a disk with 0 bytes left.
  const auto bytes = storage::available_bytes(storage.root());
  return nlohmann::json{{"availableBytes", bytes ? nlohmann::json(*bytes) : nlohmann::json(nullptr)}};
}

// Only an https page on the service's own origin goes to the browser.
std::expected<std::string, std::string> service_profiles_url(const region::ServiceRegion& region) {
  // Joined as plain text, so whatever region.base contains ends up in the URL. That is why the
  // finished string is parsed below, and not just the base.
  const std::string url = region.base + std::string(kServiceProfilesPath);
  auto origin = region::valid_base_origin(region.base);
  auto parsed = base::parse_url(url);
  // The two emptiness tests must stay first, since the later ones dereference both values.
  // Comparing origins catches a base whose text makes the joined URL point at another host, and a
  // plain http base is refused even when the origins match.
  if (!origin || !parsed || parsed->scheme != "https" || parsed->has_userinfo || parsed->origin() != *origin) {
    return std::unexpected(std::string(kServiceProfilesRefused));
  }
  // The exact string that was checked is returned, so the opener gets the same text that passed.
  return url;
}

// Each failure is answered as a bare string. A missing state therefore keeps only its message, and
// its error code is dropped.
Outcome open_service_profiles(CommandContext& context) {
  auto state = app_state(context);
  if (!state) return TextError{state.error().message};
  auto url = service_profiles_url((*state)->region);
  if (!url) return TextError{std::move(url.error())};
  // The plugin may be absent from the application, which is answered as an error of its own rather
  // than dereferenced.
  auto* opener = context.app.plugin<framework::OpenerPlugin>();
  if (opener == nullptr) return TextError{std::string(kOpenerUnavailable)};
  if (auto opened = opener->open_url(*url); !opened) return TextError{std::move(opened.error().message)};
  return Answer::null();
}

std::expected<StorageStatus, NativeError> initialize_storage(CommandContext& context,
                                                             const std::optional<std::string>& operation_id) {
  // Started before the state is looked up, so a call that arrives before setup is also logged,
  // with its error.
  auto operation = diagnostics::start_operation("app", "app.initialize_storage", operation_id);
  // The parameter named storage does not hide the namespace, because a name before :: is never
  // looked up as a variable. The qualifier is needed to reach the store's function instead of this
  // one.
  auto status = with_storage(context, [](storage::StorageState& storage) { return storage::initialize_storage(storage); });
  operation.finish(status);
  return status;
}

// Does not go through with_storage because it needs the auth service's generation counter as well
// as the store. An update check raises the same counter for a forced release.
std::expected<StorageStatus, NativeError> switch_profile(CommandContext& context, const std::string& profile_id) {
  auto state = app_state(context);
  if (!state) return std::unexpected(state.error());
  // Copied so that the callback below owns its handle and does not refer back to context.
  const framework::AppHandle app = context.app;
  return storage::switch_profile(*(*state)->storage, profile_id, (*state)->auth->generation,
                                 [app](std::string_view event, const nlohmann::json& payload) {
                                   // The store reports payloads in the sorted flavour, while
                                   // emit_event takes the ordered one, hence the conversion. Its
                                   // result is ignored: an event that cannot be written does not
                                   // stop the switch.
                                   emit_event(app, event, Json(payload));
                                 });
}

}  // namespace

// The commands here are synchronous and run on the main thread, so a slow body holds up the
// window. The results of add_sync are not looked at: if a name is already taken, the earlier entry
// stays and the new one is refused.
void register_storage_commands(CommandTable& table) {
  table.add_sync("list_books", read_book_list_request, [](CommandContext& context, BookListRequest request) {
    // Capturing by reference works because with_storage calls the body before it returns, while
    // request is still alive. The other bodies below rely on the same order.
    return with_storage(context, [&](storage::StorageState& storage) {
      return library::list_library_books(storage, request.search, request.recent, request.offset, request.limit);
    });
  });
  table.add_sync(
      "rename_book",
      [](Arguments& args) {
        RenameRequest request;
        request.local_book_id = args.text("localBookId");
        request.title = args.text("title");
        return request;
      },
      [](CommandContext& context, RenameRequest request) {
        return with_storage(context, [&](storage::StorageState& storage) {
          return library::rename_book(storage, request.local_book_id, request.title);
        });
      });
  table.add_sync("delete_book", read_local_book_id, [](CommandContext& context, std::string id) {
    return with_storage(context, [&](storage::StorageState& storage) { return library::delete_book(storage, id); });
  });
  table.add_sync("mark_book_opened", read_local_book_id, [](CommandContext& context, std::string id) {
    return with_storage(context,
                        [&](storage::StorageState& storage) { return library::mark_book_opened(storage, id); });
  });
  table.add_sync("delete_local_book_copy", read_local_book_id, [](CommandContext& context, std::string id) {
    return with_storage(context,
                        [&](storage::StorageState& storage) { return library::delete_local_book_copy(storage, id); });
  });

  table.add_sync("list_profiles", no_arguments, [](CommandContext& context, NoArguments) {
    return with_storage(context, [](storage::StorageState& storage) { return storage::list_profiles(storage); });
  });
  table.add_sync(
      "switch_profile", [](Arguments& args) { return args.text("profileId"); },
      [](CommandContext& context, std::string profile_id) { return switch_profile(context, profile_id); });
  // The operation id only labels the log entries, so a call without one still initializes the
  // store.
  table.add_sync(
      "initialize_storage", [](Arguments& args) { return args.optional_text("operationId"); },
      [](CommandContext& context, std::optional<std::string> operation_id) {
        return initialize_storage(context, operation_id);
      });
  table.add_sync("get_current_profile", no_arguments, [](CommandContext& context, NoArguments) {
    return with_storage(context, [](storage::StorageState& storage) { return storage::storage_snapshot(storage); });
  });
  table.add_sync(
      "create_account_profile",
      [](Arguments& args) {
        AccountProfileRequest request;
        request.account_id = args.text("accountId");
        request.display_name = args.optional_text("displayName");
        return request;
      },
      [](CommandContext& context, AccountProfileRequest request) {
        return with_storage(context, [&](storage::StorageState& storage) {
          return storage::create_account_profile(storage, request.account_id, request.display_name);
        });
      });

  table.add_sync("get_telemetry_device", no_arguments, [](CommandContext& context, NoArguments) {
    return with_storage(context, telemetry_device);
  });
  table.add_sync("get_storage_space", no_arguments,
                 [](CommandContext& context, NoArguments) { return with_storage(context, storage_space); });
  // Needs the region and the opener but not the store, so it skips with_storage. Its Outcome is
  // passed on by to_outcome as it stands.
  table.add_sync("open_service_profiles", no_arguments,
                 [](CommandContext& context, NoArguments) { return open_service_profiles(context); });
}

}  // namespace folivox::commands
