/*
 * Resolves a launch's book arguments to file paths, and queues such paths in the app-wide
 * external-files state before emitting the event, so a listener woken by it can already find the
 * batch.
 */
#include "desktop_window/handover.h"

#include <cstddef>

#include "diagnostics/diagnostics.h"
#include "external_files/external_files.h"

namespace folivox::desktop_window::detail {

std::vector<std::filesystem::path> collect_instance_book_paths(std::vector<std::string> argv, const std::string& cwd) {
  std::vector<std::filesystem::path> paths;
  std::filesystem::path base(cwd);
  std::size_t position = 0;
  while (auto arg = external_files::next_launch_book_arg(argv, position)) {
    std::filesystem::path path(std::move(*arg));
    // With a cwd of `/home/u`, `b.epub` becomes `/home/u/b.epub`; whether the file exists is not
    // checked here.
    paths.push_back(path.is_absolute() ? path : base / path);
  }
  return paths;
}

void open_external_files(const framework::AppHandle& app, const std::vector<std::filesystem::path>& paths,
                         std::string_view source) {
  auto files = app.state<external_files::ExternalFiles>();
  if (!files) diagnostics::fatal("external files state is not managed");
  external_files::enqueue_external_files(*files, paths, source);
  (void)app.emit(kExternalFilesEvent, nullptr);
}

}  // namespace folivox::desktop_window::detail
