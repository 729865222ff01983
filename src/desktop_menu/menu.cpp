// The menu's item ids and the network preference's check item.
#include "commands/commands.h"
#include "desktop_menu/desktop_menu.h"
#include "diagnostics/diagnostics.h"
#include "network/network.h"
#include "storage/storage.h"

namespace folivox::desktop_menu {
namespace {

using framework::AppHandle;

void emit(const AppHandle& app, std::string_view event, const framework::Json& payload) {
  if (!framework::is_valid_event_name(event)) return;
  (void)app.emit(event, payload);
}

// The address is tested before the plugin is looked up, so a missing opener is fatal only when
// there is something to open.
void open_website(const AppHandle& app, const MenuOptions& options) {
  if (options.website_url.empty()) return;  // no address configured
  auto* opener = app.plugin<framework::OpenerPlugin>();
  if (!opener) diagnostics::fatal("url opener is not registered");
  (void)opener->open_url(options.website_url);
}

// Flips what the window reports at this moment. If the query fails nothing is set, since the
// opposite of an unknown state would be a guess.
void toggle_fullscreen(const AppHandle& app) {
  auto window = app.get_window(framework::kMainLabel);
  if (!window) return;
  auto fullscreen = window->is_fullscreen();
  if (!fullscreen) return;
  (void)window->set_fullscreen(!*fullscreen);
}

// Hands out a shared copy, which keeps the item alive after the lock is released; callers then
// talk to the platform without holding the mutex. Null means there is no menu.
std::shared_ptr<CheckMenuItem> check_item_of(const AppHandle& app) {
  auto state = app.state<NetworkMenuState>();
  if (!state) return nullptr;
  std::lock_guard lock(state->mutex);
  return state->check_item;
}

// Needs a managed NetworkMenuState for its text, so a toggle that fails while no menu exists ends
// in the fatal error. The inner block releases the lock before the dialog plugin is called.
void show_failure_dialog(const AppHandle& app) {
  auto state = app.state<NetworkMenuState>();
  if (!state) diagnostics::fatal("network menu state is not managed");
  std::string message;
  {
    std::lock_guard lock(state->mutex);
    message = state->failure_message;
  }
  auto* dialogs = app.plugin<framework::DialogPlugin>();
  if (!dialogs) return;
  framework::MessageDialog dialog;
  dialog.kind = framework::MessageDialog::Kind::Error;
  dialog.title = app.context().product_name;
  dialog.message = std::move(message);
  (void)dialogs->show_message(std::move(dialog));
}

// The body of set_network_settings: store, then read back what is stored.
std::expected<bool, commands::NativeError> store_preference(storage::StorageState& storage, bool ignore) {
  if (auto stored = storage::set_app_setting(storage, network::kIgnoreSystemProxyKey, ignore); !stored) {
    return std::unexpected(stored.error());
  }
  // The caller marks the item from this second read, so the mark shows what the store holds, not
  // what was requested.
  return network::read_network_preference(storage);
}

}  // namespace

void on_menu_event(const AppHandle& app, std::string_view id, const MenuOptions& options) {
  if (id == "website") {
    open_website(app, options);
  } else if (id == "zoom-in") {
    emit(app, kMenuCommandEvent, "zoomIn");
  } else if (id == "zoom-out") {
    emit(app, kMenuCommandEvent, "zoomOut");
  } else if (id == "zoom-reset") {
    emit(app, kMenuCommandEvent, "zoomReset");
  } else if (id == "import-books") {
    emit(app, kImportRequestedEvent, nullptr);
  } else if (id == "toggle-fullscreen") {
    toggle_fullscreen(app);
  } else if (id == "ignore-system-proxy") {
    toggle_ignore_system_proxy(app, options);
  }
}

framework::MenuEventHandler menu_event_handler(MenuOptions options) {
  // The closure owns the options, so the handler does not depend on the caller's object staying
  // alive.
  return [options = std::move(options)](AppHandle& app, std::string_view id) { on_menu_event(app, id, options); };
}

void toggle_ignore_system_proxy(const AppHandle& app, const MenuOptions& options) {
  auto storage = options.storage ? options.storage(app) : nullptr;
  // A missing store is turned into an error value, so that it takes the same path as a failed
  // read.
  auto read = storage ? network::read_network_preference(*storage)
                      : std::expected<bool, commands::NativeError>(std::unexpected(commands::NativeError{}));
  if (read) {
    // With false stored, true is written and the mark set to true; if that fails, the mark is set
    // to the false read before. Both are absolute values, so a flip already made by the platform
    // does no harm. Without a readable value, inverting the current mark is the one way back.
    if (auto stored = store_preference(*storage, !*read)) {
      set_network_menu_checked(app, *stored);
      return;
    }
    set_network_menu_checked(app, *read);
  } else if (auto item = check_item_of(app)) {
    // The platform has already flipped the mark: flip it back.
    if (auto checked = item->is_checked()) (void)item->set_checked(!*checked);
  }
  show_failure_dialog(app);
}

void set_network_menu_checked(const AppHandle& app, bool checked) {
  if (auto item = check_item_of(app)) (void)item->set_checked(checked);
}

std::expected<void, std::string> desktop_menu_language(const framework::Window& window, std::string_view) {
  // The handle is tested first, so that label() is not called on an empty window.
  if (!window || window.label() != framework::kMainLabel) return std::unexpected(std::string(kMainWindowRequired));
  return {};
}

void register_menu_commands(commands::CommandTable& table) {
  table.add_sync(
      "desktop_menu_language", [](commands::Arguments& args) { return args.text("language"); },
      [](commands::CommandContext& context, std::string language) -> commands::Outcome {
        // A call without a window gets an empty handle and is refused with the same text as one
        // from another window.
        auto done = desktop_menu_language(context.window.value_or(framework::Window()), language);
        if (!done) return commands::TextError{std::move(done.error())};
        return commands::Answer::null();
      });
}

}  // namespace folivox::desktop_menu
