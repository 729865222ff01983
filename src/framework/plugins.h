// folivox::framework the plugin interface and the built-in plugins (single
// instance, deep links, dialogs, URL opener, updater). build() initialises
// them in list order; a plugin's page operations belong to its group.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/basics.h"
#include "framework/handles.h"

namespace folivox::framework {

// ---------------------------------------------------------------- plugins

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The operation group of the plugin's page operations ("opener", ...).
  virtual std::string_view name() const = 0;
  // Called by build() in list order; a failure stops the build.
  virtual std::expected<void, BuildFailure> initialize(AppHandle& app) {
    (void)app;
    return {};
  }
  // Script for the top frame of the main web view, after the transport.
  virtual std::string page_script() const { return {}; }
  // A granted page operation of this plugin's group; false: not known.
  virtual bool handle(std::string_view operation, Invocation& invocation) {
    (void)operation;
    (void)invocation;
    return false;
  }
};

// Hands a second process's arguments to the running one.
class SingleInstancePlugin : public Plugin {
 public:
  using Callback = std::function<void(AppHandle& app, std::vector<std::string> argv, std::string cwd)>;
  explicit SingleInstancePlugin(Callback callback);
  std::string_view name() const override { return "single-instance"; }
  // A second process hands over and fails the build with exit code 0.
  std::expected<void, BuildFailure> initialize(AppHandle& app) override;
  // Runs the callback on the main thread (backends call this).
  void deliver(AppHandle& app, std::vector<std::string> argv, std::string cwd);

 private:
  Callback callback_;
};

// Links of the Context's deep-link schemes.
class DeepLinkPlugin : public Plugin {
 public:
  // Receives the JSON array text of new links.
  using Listener = std::function<void(std::string payload)>;
  std::string_view name() const override { return "deep-link"; }
  std::expected<void, BuildFailure> initialize(AppHandle& app) override;

  void on_open_url(Listener listener);
  // Links the process was started with: none when there were none.
  Result<std::optional<std::vector<std::string>>> get_current() const;
  // A lone link argument after the program path becomes a notification and
  // the current link; anything else is ignored. Returns whether it did.
  bool handle_cli_arguments(const std::vector<std::string>& argv);
  // Backends deliver links received while running (main thread).
  void deliver(std::vector<std::string> urls);

 private:
  bool is_registered_link(std::string_view text) const;
  mutable std::mutex mutex_;
  std::vector<std::string> schemes_;
  std::optional<std::vector<std::string>> current_;
  std::vector<Listener> listeners_;
};

struct MessageDialog {
  enum class Kind { Info, Warning, Error };
  Kind kind = Kind::Info;
  std::string title;
  std::string message;
  std::string ok_label = "OK";
};
struct SaveDialog {
  std::string title;
  std::string default_name;
  std::optional<std::string> directory;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  std::expected<void, BuildFailure> initialize(AppHandle& app) override;
  // Shown from the main thread's loop; returns without waiting.
  Result<> show_message(MessageDialog dialog, std::function<void()> on_closed = {});
  // Returns once the user has closed it; main thread only (before the
  // program gives up, when nothing else can be shown).
  Result<> run_message(const MessageDialog& dialog);
  // Blocks the calling worker until the user answers; none: cancelled.
  // Must not be called on the main thread.
  Result<std::optional<std::string>> save_file(SaveDialog dialog);

 private:
  std::weak_ptr<detail::AppCore> app_;
};

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(bool intercept_links);
  std::string_view name() const override { return "opener"; }
  std::expected<void, BuildFailure> initialize(AppHandle& app) override;
  std::string page_script() const override;
  bool handle(std::string_view operation, Invocation& invocation) override;
  // Opens with the system's default handler; no scope applies here.
  Result<> open_url(std::string_view url);

 private:
  bool intercept_links_;
  std::weak_ptr<detail::AppCore> app_;
};

// Its place in the plugin list; the updates area builds the behaviour.
class UpdaterPlugin : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  std::expected<void, BuildFailure> initialize(AppHandle& app) override;
  const UpdaterConfig& config() const { return config_; }

 private:
  UpdaterConfig config_;
};

}  // namespace folivox::framework
