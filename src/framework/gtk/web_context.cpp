// The WebKit context all web views share: where their storage lives and how
// the app origin and the custom schemes are answered.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "framework/downloads.h"
#include "framework/gtk/internal.h"
#include "framework/gtk/page_extension.h"

namespace folivox::framework::gtk {
namespace {

// Request bodies of the custom schemes are small (the page posts nothing
// large to them); a runaway body is cut off here.
constexpr gsize kMaxRequestBody = 64u << 20;

// User data of one scheme registration. The link to Env is weak because Env holds the web context
// and the context's registration holds this slot: a strong pointer would close a circle and none
// of them would be freed.
struct SchemeSlot {
  std::weak_ptr<Env> env;
  std::string scheme;
};

// Called once per header by libsoup. Pairs are appended rather than put in a map, so a name that
// occurs twice keeps both values in their order.
void collect_header(const char* name, const char* value, gpointer data) {
  static_cast<std::vector<std::pair<std::string, std::string>>*>(data)->emplace_back(name, value);
}

// Reads synchronously in pieces of 16384 bytes. End of stream (0) and a read error (negative) both
// end the loop, and what has arrived until then is returned. The limit is tested before a read, so
// the last piece may carry the size slightly past it.
std::vector<std::uint8_t> read_body(GInputStream* stream) {
  std::vector<std::uint8_t> body;
  std::uint8_t chunk[16384];
  while (body.size() < kMaxRequestBody) {
    gssize got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (got <= 0) break;
    body.insert(body.end(), chunk, chunk + got);
  }
  return body;
}

// Hands the response to WebKit. The heap-allocated shared_ptr is the body's owner from here on:
// the GBytes free function deletes it, so the bytes stay valid after this function and its
// response object are gone.
void respond(WebKitURISchemeRequest* request, SchemeResponse response) {
  // The stream reads the body where it lies (a mapped file for a byte
  // answer) and keeps it alive until WebKit is done with it.
  auto* holder = new std::shared_ptr<const void>(response.body.owner());
  gint64 length = static_cast<gint64>(response.body.size());
  GBytes* bytes = g_bytes_new_with_free_func(
      response.body.data(), response.body.size(),
      [](gpointer data) { delete static_cast<std::shared_ptr<const void>*>(data); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream has its own reference to the bytes. Dropping ours here ties their life, and with it
  // the holder's, to the stream.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
  // A status of zero or below is no valid HTTP answer and becomes 500; 206, for instance, passes
  // through unchanged.
  int status = response.status > 0 ? response.status : 500;
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(status), soup_status_get_phrase(status));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appending instead of replacing keeps headers that occur more than once.
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // WebKit takes the MIME type apart from the headers and without parameters: "text/html ;
  // charset=utf-8" is cut at the semicolon to "text/html " and then loses the trailing space.
  // Without a semicolon find gives npos and the whole value is used. The full header still travels
  // in the header list.
  if (auto type = response.header("Content-Type")) {
    std::string mime(type->substr(0, type->find(';')));
    while (!mime.empty() && mime.back() == ' ') mime.pop_back();
    webkit_uri_scheme_response_set_content_type(answer, mime.c_str());
  }
  // The answer takes ownership of the headers, which is why they are not freed below, unlike the
  // answer and the stream.
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
}

// Copies the request into plain types, lets the host answer it within this call, and passes the
// answer to respond. Each path finishes the request, since one left unfinished would keep the page
// waiting.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* slot = static_cast<SchemeSlot*>(data);
  auto env = slot->env.lock();
  // The context can outlive the application state for a while. A late request then gets an error
  // instead of reaching a host that is gone.
  if (!env || !env->host) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application has ended");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  SchemeRequest incoming;
  // These getters may return null; the field then keeps its default value, as building a string
  // from null would be undefined.
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) incoming.method = method;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) incoming.uri = uri;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(headers, collect_header, &incoming.headers);
  }
  // The body stream is handed over with a reference of its own, which must be dropped after
  // reading. The headers above are borrowed and must not be freed.
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    incoming.body = read_body(body);
    g_object_unref(body);
  }
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) incoming.webview_label = label_of(view);
  respond(request, env->host->scheme_request(slot->scheme, incoming));
}

// Installed: <prefix>/<libdir>/folivox/web-extensions beside <prefix>/bin.
std::optional<std::filesystem::path> page_extension_dir() {
  // The overloads with an error code keep a failed lookup from throwing; a directory that cannot
  // be examined simply does not match.
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  std::filesystem::path installed = program.parent_path().parent_path() / FOLIVOX_PAGE_EXTENSION_INSTALL_DIR;
  // The installed directory is tried before the build tree. A program at /opt/app/bin/x looks
  // below /opt/app first.
  for (const std::filesystem::path& dir : {installed, std::filesystem::path(FOLIVOX_PAGE_EXTENSION_BUILD_DIR)}) {
    if (std::filesystem::is_regular_file(dir / kPageExtensionName, error)) return dir;
  }
  return std::nullopt;
}

}  // namespace


namespace {

// Downloads the page starts itself go to the download folder under a name
// that replaces nothing; any other download is cancelled.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  // The special directory is null where the user has none configured; the home directory takes its
  // place.
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path dir = special && *special ? special : g_get_home_dir();
  auto path = unique_download_path(dir, suggested ? suggested : "");
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // Without a URI there is no destination to set, so the download is cancelled. TRUE in both cases
  // tells WebKit that the decision has been made here.
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_finished(WebKitDownload* download, gpointer) {
  const char* destination = webkit_download_get_destination(download);
  g_message("download saved: %s", destination ? destination : "");
}

void on_download_failed(WebKitDownload*, GError* error, gpointer) {
  g_warning("download failed: %s", error ? error->message : "unknown error");
}

// First step of a download: the address is checked before any handler is attached, so a refused
// download never asks for a destination and logs no second failure.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !page_download_allowed(uri)) {
    g_warning("download refused: not started by the page from its own data");
    webkit_download_cancel(download);
    return;
  }
  // Second guard behind the unique name: if a file of that name appears after the name was chosen,
  // WebKit reports a failure instead of replacing it.
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

}  // namespace

// Reads the label that the window attached to its view under kLabelKey. A view without one yields
// an empty string.
std::string label_of(WebKitWebView* webview) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(webview), kLabelKey));
  return label ? label : "";
}

// Builds the context in a fixed order: directory, data manager, context, scheme handlers. The
// steps that can return an error come before the first WebKit object is made, so an error leaves
// nothing to release.
Result<std::unique_ptr<WebContext>> WebContext::create(const std::shared_ptr<Env>& env, const WebviewOptions& options) {
  auto dir = webview_data_dir(env->identifier, DataDirEnvironment::from_process());
  if (!dir) return fail("no data directory for the web view: no absolute home directory is known");
  std::error_code error;
  // An existing directory is no error here, so later starts pass through the same call.
  std::filesystem::create_directories(*dir, error);
  if (error) return fail("cannot create " + dir->string() + ": " + error.message());
  // Local storage and IndexedDB of the page are nobody else's business.
  ::chmod(dir->c_str(), 0700);

  // Owned from the start, so the destructor releases whatever has been created should a later step
  // throw.
  std::unique_ptr<WebContext> made(new WebContext());
  std::string cache = (*dir / "cache").string();
  // The cache lies inside the data directory and is therefore covered by the same access mode.
  made->manager_ = webkit_website_data_manager_new("base-data-directory", dir->c_str(), "base-cache-directory",
                                                   cache.c_str(), nullptr);
  if (options.no_proxy) {
    webkit_website_data_manager_set_network_proxy_settings(made->manager_, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  }
  made->context_ = webkit_web_context_new_with_website_data_manager(made->manager_);
  // Without it byte answers still arrive, fetched from the app origin.
  if (auto extensions = page_extension_dir()) {
    webkit_web_context_set_web_extensions_directory(made->context_, extensions->c_str());
  }

  g_signal_connect(made->context_, "download-started", G_CALLBACK(on_download_started), nullptr);

  // The app scheme goes first, and a host that lists it as well does not get it registered twice.
  std::vector<std::string> schemes{std::string(kAppScheme)};
  if (env->host) {
    for (auto& scheme : env->host->uri_schemes()) {
      if (scheme != kAppScheme) schemes.push_back(std::move(scheme));
    }
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(made->context_);
  for (const auto& scheme : schemes) {
    // Secure: IndexedDB, crypto.subtle and the microphone need a secure
    // context. CORS-enabled: the page fetches its byte answers and covers.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // Each scheme gets a slot of its own, because the shared callback learns from it which scheme
    // was asked for. The context frees the slot through the function given below.
    auto* slot = new SchemeSlot{env, scheme};
    webkit_web_context_register_uri_scheme(made->context_, scheme.c_str(), on_scheme_request, slot,
                                           [](gpointer data) { delete static_cast<SchemeSlot*>(data); });
  }
  return made;
}

// Drops the one reference held on each object; the context keeps its own on the manager for as
// long as it needs it.
WebContext::~WebContext() {
  if (context_) g_object_unref(context_);
  if (manager_) g_object_unref(manager_);
}

}  // namespace folivox::framework::gtk
