/*
 * Translates the generated configuration into the framework's context type and attaches a provider
 * that serves the asset table. generate_framework_context does the whole translation on the
 * calling thread and returns a configuration error unchanged. generate_context_on_thread runs the
 * same function on a pthread with a fixed stack size and waits for it. The inputs and the outcome
 * travel through one ContextJob on the waiting caller's stack.
 */
#include <pthread.h>

#include <cstring>
#include <exception>

#include "lib/lib.h"

namespace folivox::lib {
namespace {

// Holds the table by reference but owns its security settings, so it does not depend on the
// configuration it was built from.
class TableProvider final : public framework::AssetProvider {
 public:
  TableProvider(const assets::AssetTable& table, config::SecurityConfig security)
      : table_(table), security_(std::move(security)) {}

  framework::SchemeResponse serve(const framework::SchemeRequest& request) const override {
    assets::Response served = assets::serve(table_, {request.uri}, assets::serve_options(security_));
    // The body moves into shared storage before the view is taken. A short string keeps its
    // characters inside the object, so a view made before the move would point into the old one.
    // Moving the shared pointer afterwards leaves the string where it is, and the view stays
    // valid.
    auto body = std::make_shared<const std::string>(std::move(served.body));
    std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(body->data()), body->size());
    return {served.status, std::move(served.headers), framework::SharedBytes(std::move(body), view)};
  }

 private:
  const assets::AssetTable& table_;
  config::SecurityConfig security_;
};

framework::Rgba to_rgba(const config::Rgba& c) { return {c.red, c.green, c.blue, c.alpha}; }

framework::WindowConfig to_framework(const config::WindowConfig& w) {
  framework::WindowConfig out;
  out.label = w.label;
  out.create = w.create;
  out.url = w.url;
  out.title = w.title;
  out.width = w.size.width;
  out.height = w.size.height;
  // Each optional pair is split into two separate fields. A minimum of 800 by 600 sets min_width
  // to 800 and min_height to 600; an absent pair leaves both fields at the framework's defaults.
  if (w.min_size) {
    out.min_width = w.min_size->width;
    out.min_height = w.min_size->height;
  }
  if (w.max_size) {
    out.max_width = w.max_size->width;
    out.max_height = w.max_size->height;
  }
  if (w.position) {
    out.x = w.position->x;
    out.y = w.position->y;
  }
  out.center = w.center;
  out.visible = w.visible;
  out.decorations = w.decorations;
  out.transparent = w.transparent;
  out.shadow = w.shadow;
  out.resizable = w.resizable;
  out.maximizable = w.maximizable;
  out.minimizable = w.minimizable;
  out.closable = w.closable;
  out.fullscreen = w.fullscreen;
  out.maximized = w.maximized;
  out.focus = w.focus;
  out.always_on_top = w.always_on_top;
  out.file_drop_enabled = w.drag_drop_enabled;
  out.zoom_hotkeys_enabled = w.zoom_hotkeys_enabled;
  // An absent theme leaves the field untouched, which differs from choosing the light one.
  if (w.theme) out.theme = *w.theme == config::Theme::kDark ? framework::Theme::Dark : framework::Theme::Light;
  out.background_color = to_rgba(w.background_color);
  out.browser_arguments = w.browser_arguments;
  return out;
}

framework::Authority to_framework(const config::AllowList& list) {
  framework::Authority authority;
  for (const config::Grant& grant : list.grants) {
    framework::Grant out;
    out.operation = grant.name;
    out.windows = grant.windows;
    out.webviews = grant.webviews;
    out.origin = grant.origin == config::OriginKind::kLocal ? framework::OriginKind::Local
                                                             : framework::OriginKind::Remote;
    out.remote_urls = grant.remote_urls;
    out.scope = grant.scope;
    authority.grants.push_back(std::move(out));
  }
  // A denied entry is just a name, so it is given the window pattern "*"; its remaining fields
  // keep their defaults.
  for (const std::string& name : list.denied) {
    framework::Grant out;
    out.operation = name;
    out.windows = {"*"};
    authority.denied.push_back(std::move(out));
  }
  // Scopes are stored by id: if two share an id, the later one replaces the earlier.
  for (const config::UrlScope& scope : list.scopes) authority.scopes[scope.id] = {scope.allow, scope.deny};
  authority.app_permissions = list.app_permissions;
  return authority;
}

// The quiet case breaks to the final return, so a value outside the enumeration also gives
// "quiet". Without a default label the compiler can warn when a new mode is not handled.
std::string_view install_mode_text(config::InstallMode mode) {
  switch (mode) {
    case config::InstallMode::kPassive:
      return "passive";
    case config::InstallMode::kBasicUi:
      return "basicUi";
    case config::InstallMode::kQuiet:
      break;
  }
  return "quiet";
}

}  // namespace

std::shared_ptr<const framework::AssetProvider> asset_provider(const assets::AssetTable& table,
                                                               config::SecurityConfig security) {
  return std::make_shared<TableProvider>(table, std::move(security));
}

std::expected<framework::Context, std::string> generate_framework_context(const assets::AssetTable& table,
                                                                          config::ContextInputs inputs) {
  auto generated = config::generate_context(std::move(inputs));
  if (!generated) return std::unexpected(generated.error());
  // This refers into `generated`, which therefore has to live until the last field is copied
  // below.
  const config::Config& cfg = generated->config;

  framework::Context context;
  context.product_name = cfg.product_name;
  context.version = cfg.version;
  context.identifier = cfg.identifier;
  context.package.name = generated->package.name;
  context.package.version = generated->package.version.to_string();
  // The explicit strings give the context its own text, since it lives on after `generated` is
  // gone.
  context.package.authors = std::string(generated->package.authors);
  context.package.description = std::string(generated->package.description);
  context.package.package_name = std::string(generated->package.package_name);
  for (const config::WindowConfig& window : cfg.windows) context.windows.push_back(to_framework(window));
  context.authority = to_framework(generated->allow_list);
  context.deep_link_schemes = cfg.plugins.deep_link.desktop_schemes;
  context.updater.active = cfg.plugins.updater.active;
  context.updater.endpoints = cfg.plugins.updater.endpoints;
  context.updater.public_key = cfg.plugins.updater.public_key;
  context.updater.install_mode = std::string(install_mode_text(cfg.plugins.updater.install_mode));
  context.assets = asset_provider(table, cfg.security);
  return context;
}

namespace {

// Needs no lock: the caller fills it before the thread is created and reads the result only after
// joining it. The result stays empty until the thread stores a context or an error.
struct ContextJob {
  const assets::AssetTable* table;
  config::ContextInputs inputs;
  std::optional<std::expected<framework::Context, std::string>> result;
};

void* context_thread(void* argument) {
  // The name set next has 15 characters, the longest Linux accepts for a thread. Its return value
  // is ignored, so a longer name would simply not be applied.
  auto* job = static_cast<ContextJob*>(argument);
  (void)pthread_setname_np(pthread_self(), std::string(kContextThreadName).c_str());
  // An exception that left a thread function would terminate the process, so each one becomes an
  // error for the caller to report.
  try {
    job->result = generate_framework_context(*job->table, std::move(job->inputs));
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  } catch (...) {
    job->result = std::unexpected(std::string("unknown failure"));
  }
  return nullptr;
}

}  // namespace

std::expected<framework::Context, std::string> generate_context_on_thread(const assets::AssetTable& table,
                                                                          config::ContextInputs inputs) {
  ContextJob job{&table, std::move(inputs), std::nullopt};
  pthread_attr_t attributes;
  // The pthread calls return their error number instead of setting errno, so one variable carries
  // the first failure down to the message below.
  int error = pthread_attr_init(&attributes);
  pthread_t thread{};
  if (error == 0) {
    error = pthread_attr_setstacksize(&attributes, kContextThreadStack);
    if (error == 0) error = pthread_create(&thread, &attributes, context_thread, &job);
    // Reached only when the attributes were initialised, and on both outcomes of the creation; a
    // running thread no longer needs them.
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) return std::unexpected("unable to create thread with 8MiB stack: " + std::string(std::strerror(error)));
  // The join must come before any return once the thread exists, because the thread writes into
  // `job` on this stack frame.
  pthread_join(thread, nullptr);
  if (!job.result) return std::unexpected(std::string("the thread ended without a result"));
  if (!*job.result) {
    return std::unexpected("the generated context failed fatally during its creation: " + job.result->error());
  }
  // The first dereference opens the optional and the second the expected; both were checked above.
  return std::move(**job.result);
}

}  // namespace folivox::lib
