/*
 * Drives the menu handlers through a headless application: a test injects an item id, the
 * registered handler runs, and the harness records events, opened addresses, dialogs and window
 * state. Each test calls start() itself, because some first prepare the data directory or leave
 * out the main window. The menu state is added separately by build_menu(), which needs the running
 * application's handle; tests that skip it cover the case without a menu.
 */
#include "desktop_menu/desktop_menu.h"

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "framework/headless.h"
#include "runtime/runtime.h"
#include "storage/sqlite.h"
#include "storage/storage.h"
#include "support/temp_dir.h"

namespace folivox::desktop_menu {
namespace {

namespace headless = framework::headless;
using nlohmann::json;

constexpr std::string_view kWebsite = "https://www.folivox.test/";
constexpr std::string_view kKey = "network.ignoreSystemProxy";

// The platform's check item: the mark and every change made to it.
class FakeItem final : public CheckMenuItem {
 public:
  explicit FakeItem(bool checked) : checked_(checked) {}
  framework::Result<bool> is_checked() const override {
    std::lock_guard lock(mutex_);
    return checked_;
  }
  // Changes are counted even when the mark keeps its value, so a test can tell one correction from
  // several.
  framework::Result<> set_checked(bool checked) override {
    std::lock_guard lock(mutex_);
    checked_ = checked;
    ++changes_;
    return {};
  }
  bool checked() const {
    std::lock_guard lock(mutex_);
    return checked_;
  }
  int changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  mutable std::mutex mutex_;
  bool checked_;
  int changes_ = 0;
};

class MenuTest : public ::testing::Test {
 protected:
  void start(bool with_main_window = true) {
    store = std::make_shared<storage::StorageState>(temp.path() / "data");
    options.website_url = std::string(kWebsite);
    // Looks the store up through the fixture at call time, so handler and test work on the same
    // StorageState.
    options.storage = [this](const framework::AppHandle&) { return store; };

    auto table = std::make_shared<commands::CommandTable>();
    register_menu_commands(*table);
    dispatcher = std::make_unique<commands::Dispatcher>(table, runtime);

    framework::Builder builder;
    builder.on_menu_event(menu_event_handler(options));
    builder.plugin(std::make_unique<framework::DialogPlugin>());
    builder.plugin(std::make_unique<framework::OpenerPlugin>(true));
    builder.command_handler(dispatcher->handler());
    framework::Context context = headless::test_context();
    // With no configured windows the application starts without "main", which get_window then
    // fails to find.
    if (!with_main_window) context.windows.clear();
    auto made = headless::make_headless();
    harness = made.harness;
    auto built = builder.build(std::move(context), std::move(made.backend));
    ASSERT_TRUE(built.has_value()) << built.error().message;
    runner = std::make_unique<headless::Runner>(harness, std::move(*built));
    app = runner->handle();
  }

  // The menu as it would be built, with the item's mark as given.
  std::shared_ptr<FakeItem> build_menu(bool checked) {
    auto state = std::make_shared<NetworkMenuState>();
    state->failure_message = "The network preference could not be changed.";
    state->check_item = std::make_shared<FakeItem>(checked);
    // Registers the state under its type, which is how the handlers find it. The test keeps the
    // item through its own pointer to inspect the mark.
    app.manage(state);
    return std::static_pointer_cast<FakeItem>(state->check_item);
  }

  // Separates two outcomes that both return nullopt: a failed read also records a test failure,
  // while a setting that was never stored does not.
  std::optional<json> stored() {
    auto value = storage::get_app_setting(*store, kKey);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }

  // Ends the application while the store, dispatcher and runtime it uses still exist. Left to
  // member destruction, the app handle would go before the runner.
  void TearDown() override { runner.reset(); }

  runtime::Runtime runtime{runtime::RuntimeOptions{2, 4}};
  folivox::testing::TempDir temp;
  std::shared_ptr<storage::StorageState> store;
  MenuOptions options;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  headless::Harness harness;
  std::unique_ptr<headless::Runner> runner;
  framework::AppHandle app;
};

TEST_F(MenuTest, ItemsBecomeEventsOrOpenTheWebsite) {
  start();
  struct Case {
    std::string_view id;
    std::vector<headless::EmittedEvent> events;
  };
  const std::vector<Case> cases = {
      {"zoom-in", {{std::string(kMenuCommandEvent), "zoomIn"}}},
      {"zoom-out", {{std::string(kMenuCommandEvent), "zoomOut"}}},
      {"zoom-reset", {{std::string(kMenuCommandEvent), "zoomReset"}}},
      {"import-books", {{std::string(kImportRequestedEvent), nullptr}}},
      {"about", {}},
      {"ZOOM-IN", {}},
      {"website", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    // Clearing before each case leaves just that case's events to compare. "website" comes last,
    // so no later clearing falls between its click and the check of opened addresses after the
    // loop.
    harness.clear_records();
    harness.menu(c.id);
    auto events = harness.events();
    ASSERT_EQ(events.size(), c.events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].name, c.events[i].name);
      EXPECT_EQ(events[i].payload, c.events[i].payload);
    }
  }
  EXPECT_EQ(harness.opened_urls(), std::vector<std::string>{std::string(kWebsite)});
  EXPECT_TRUE(harness.message_dialogs().empty());
}

TEST_F(MenuTest, FullScreenToggleFlipsTheMainWindow) {
  start();
  harness.menu("toggle-fullscreen");
  EXPECT_TRUE(harness.window("main")->fullscreen);
  harness.menu("toggle-fullscreen");
  EXPECT_FALSE(harness.window("main")->fullscreen);

  // The window is in its normal state here. Had the failed query been taken as "not full screen",
  // this click would have switched it on.
  harness.fail("main", "is_fullscreen", "no answer");
  harness.menu("toggle-fullscreen");
  EXPECT_FALSE(harness.window("main")->fullscreen);
}

TEST_F(MenuTest, FullScreenToggleWithoutAMainWindowDoesNothing) {
  start(false);
  harness.menu("toggle-fullscreen");
  harness.wait_idle();
  EXPECT_FALSE(harness.loop_ended());
}

TEST_F(MenuTest, ProxyToggleStoresTheOppositeAndMarksIt) {
  start();
  // A check item changes its own mark when clicked.
  auto item = build_menu(true);
  // The mark starts at true, as if the click had just flipped it. Nothing is stored yet, which
  // reads as false, so true is written and the mark stays. The second round does the same by hand
  // in the other direction: mark false, stored true becomes false.
  harness.menu("ignore-system-proxy");
  EXPECT_EQ(stored(), json(true));
  EXPECT_TRUE(item->checked());

  item->set_checked(false);
  harness.menu("ignore-system-proxy");
  EXPECT_EQ(stored(), json(false));
  EXPECT_FALSE(item->checked());
  harness.wait_idle();
  EXPECT_TRUE(harness.message_dialogs().empty());
}

TEST_F(MenuTest, ProxyToggleWithoutAMenuStillStores) {
  start();
  harness.menu("ignore-system-proxy");
  EXPECT_EQ(stored(), json(true));
  // Without a managed menu state there is no item to mark, and the call has to return quietly.
  harness.on_main([&] { set_network_menu_checked(app, true); });
}

TEST_F(MenuTest, AFailedWriteRestoresTheMarkAndShowsOneDialog) {
  // A library of a newer version puts the store in read-only safe mode:
  // the preference reads but cannot be written.
  {
    // Prepares the library in its own scope, so this first StorageState is gone before start()
    // opens the same directory.
    storage::StorageState first(temp.path() / "data");
    auto status = storage::initialize_storage(first);
    ASSERT_TRUE(status.has_value());
    auto paths = storage::profile_paths(first, status->current_profile.id);
    auto library = storage::open_database_read_write(paths->library_db);
    ASSERT_TRUE(library.has_value());
    ASSERT_TRUE(library->exec("PRAGMA user_version = 7").has_value());
  }
  start();
  auto item = build_menu(true);  // flipped by the click
  harness.menu("ignore-system-proxy");
  // Nothing was written, and the earlier read gave false, so the mark goes from the clicked true
  // back to false.
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE(item->checked());
  harness.wait_idle();  // the dialog goes through the main loop
  auto dialogs = harness.message_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, framework::MessageDialog::Kind::Error);
  EXPECT_EQ(dialogs[0].title, "Folivox");
  EXPECT_EQ(dialogs[0].message, "The network preference could not be changed.");
  // The menu code sets no button label, so this is the framework's own.
  EXPECT_EQ(dialogs[0].ok_label, "OK");
}

TEST_F(MenuTest, AFailedReadFlipsTheMarkBackAndShowsOneDialog) {
  start();
  // A text is valid JSON but no boolean, so reading the preference fails before any write is
  // tried. The stored "yes" has to survive untouched.
  ASSERT_TRUE(storage::set_app_setting(*store, kKey, "yes").has_value());
  auto item = build_menu(true);
  harness.menu("ignore-system-proxy");
  EXPECT_EQ(stored(), json("yes"));
  EXPECT_FALSE(item->checked());
  // One change means a single flip back: a second one would have restored the wrong mark.
  EXPECT_EQ(item->changes(), 1);
  harness.wait_idle();
  EXPECT_EQ(harness.message_dialogs().size(), 1u);
}

TEST_F(MenuTest, CheckMarkFollowsAnotherChangeOfThePreference) {
  start();
  harness.on_main([&] { set_network_menu_checked(app, true); });  // no menu yet: nothing
  auto item = build_menu(false);
  // Sets the mark directly, without touching the store or going through a click.
  harness.on_main([&] { set_network_menu_checked(app, true); });
  EXPECT_TRUE(item->checked());
}

TEST_F(MenuTest, MenuLanguageIsOnlyForTheMainWindow) {
  start();
  // The language text is not examined, so even an empty one is accepted and answered with null.
  for (const char* language : {"en", "zh-CN", ""}) {
    auto answer = harness.call("desktop_menu_language", {{"language", language}});
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, nullptr);
  }
  framework::WindowConfig config;
  config.label = "other";
  harness.on_main([&] {
    auto other = app.create_window(config);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(desktop_menu_language(*other, "en").error(), kMainWindowRequired);
    // An empty handle is refused like a window with another label.
    EXPECT_EQ(desktop_menu_language(framework::Window(), "en").error(), kMainWindowRequired);
  });
}

}  // namespace
}  // namespace folivox::desktop_menu
