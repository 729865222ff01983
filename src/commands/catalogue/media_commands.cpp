#include "commands/catalogue/access.h"

namespace folivox::commands {
namespace {

// This platform has no media controls or menu bar to show them in: the
// arguments are checked and dropped, and no media command is ever emitted.
template <typename Read>
void add_dropping(CommandTable& table, std::string name, Read read) {
  table.add_sync(std::move(name), [read](Arguments& args) {
    read(args);
    return NoArguments{};
  }, [](CommandContext&, NoArguments) {});
}

}  // namespace

void register_media_commands(CommandTable& table) {
  add_dropping(table, "update_now_playing", [](Arguments& args) {
    (void)args.text("bookKey");
    (void)args.text("title");
    (void)args.boolean("active");
    (void)args.boolean("playing");
  });
  add_dropping(table, "update_menu_subtitle", [](Arguments& args) {
    (void)args.boolean("enabled");
    (void)args.boolean("paused");
    (void)args.text("text");
    (void)args.f64("rate");
  });
  add_dropping(table, "highlight_menu_subtitle", [](Arguments& args) {
    (void)args.text("text");
    (void)args.u64("start");
    (void)args.u64("length");
  });
}

}  // namespace folivox::commands
