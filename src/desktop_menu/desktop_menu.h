// folivox::desktop_menu: the commands of an application menu.
//
// Contract:
//  - No menu is built on this platform, so no menu event arrives and
//    NetworkMenuState never exists; the handlers still act as below whenever
//    a menu with these item ids exists (tests inject the ids).
//  - on_menu_event runs on the main thread: "website" opens the website
//    address with the URL opener (a missing opener is a fatal internal
//    error; an empty address opens nothing), the zoom items emit kMenuCommandEvent with "zoomIn", "zoomOut"
//    or "zoomReset", "import-books" emits kImportRequestedEvent with null,
//    "toggle-fullscreen" flips the main window's full screen, and
//    "ignore-system-proxy" runs toggle_ignore_system_proxy. Other ids, and
//    every failure of the opener, the window or an emit, are ignored.
//  - toggle_ignore_system_proxy flips network.ignoreSystemProxy in the local
//    store; the check mark follows the stored value; a failed read or write
//    puts the mark back and shows one error dialog with the menu's
//    failure_message (the error itself is neither shown nor logged). The
//    proxy policy of the running process never changes.
//  - The NetworkMenuState lock is held only to copy the item or the message.
//  - desktop_menu_language refuses windows other than "main" with
//    kMainWindowRequired and otherwise does nothing.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/framework.h"

namespace folivox::commands {
class CommandTable;
}  // namespace folivox::commands
namespace folivox::storage {
class StorageState;
}

namespace folivox::desktop_menu {

inline constexpr std::string_view kMenuCommandEvent = "folivox://menu-command";
inline constexpr std::string_view kImportRequestedEvent = "folivox://import-requested";
inline constexpr std::string_view kMainWindowRequired = "Main window required";

// A check item of the platform's menu.
class CheckMenuItem {
 public:
  virtual ~CheckMenuItem() = default;
  virtual framework::Result<bool> is_checked() const = 0;
  virtual framework::Result<> set_checked(bool checked) = 0;
};

// Managed state, created together with the menu.
struct NetworkMenuState {
  std::mutex mutex;
  std::string failure_message;
  std::shared_ptr<CheckMenuItem> check_item;
};

struct MenuOptions {
  std::string website_url;
  // The local store; lib answers AppState's.
  std::function<std::shared_ptr<storage::StorageState>(const framework::AppHandle& app)> storage;
};

void on_menu_event(const framework::AppHandle& app, std::string_view id, const MenuOptions& options);
framework::MenuEventHandler menu_event_handler(MenuOptions options);

void toggle_ignore_system_proxy(const framework::AppHandle& app, const MenuOptions& options);
void set_network_menu_checked(const framework::AppHandle& app, bool checked);

std::expected<void, std::string> desktop_menu_language(const framework::Window& window, std::string_view language);

// desktop_menu_language {language}, run on the main thread.
void register_menu_commands(commands::CommandTable& table);

}  // namespace folivox::desktop_menu
