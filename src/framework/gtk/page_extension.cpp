// Loaded by WebKit into the web process: hands a byte answer to the page as
// a Uint8Array read in one go from the shell's sealed memory, so the bytes
// travel neither as a load of thousands of small chunks nor as script.
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "framework/gtk/page_extension.h"

namespace {

using folivox::framework::gtk::kBytesMessage;

// Straight from the shell's memory into the array's own storage: the web
// process holds the bytes once. (An array over outside memory is refused in
// this process.)
bool read_into(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::pread(fd, data + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// False leaves the message unanswered, and the shell falls back to the fetch.
bool deliver(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tt)")) || !fds) return false;
  guint64 callback = 0;
  guint64 size = 0;
  g_variant_get(parameters, "(tt)", &callback, &size);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return false;

  // Deprecated for site isolation; the app origin's page lives in this process.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  JSCContext* context = webkit_frame_get_js_context(webkit_web_page_get_main_frame(page));
#pragma GCC diagnostic pop
  JSCValue* internals = jsc_context_get_value(context, "__FOLIVOX_INTERNALS__");
  bool delivered = false;
  if (jsc_value_is_object(internals)) {
    JSCValue* bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    gsize length = 0;
    auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(bytes, &length));
    if (length == size && read_into(fd, data, size)) {
      JSCValue* arguments[] = {jsc_value_new_number(context, static_cast<double>(callback)), bytes};
      JSCValue* result = jsc_value_object_invoke_methodv(internals, "runCallback", 2, arguments);
      jsc_context_clear_exception(context);
      if (result) g_object_unref(result);
      g_object_unref(arguments[0]);
      delivered = true;
    }
    g_object_unref(bytes);
  }
  ::close(fd);
  g_object_unref(internals);
  g_object_unref(context);
  return delivered;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kBytesMessage) != 0) return FALSE;
  if (!deliver(page, message)) return FALSE;
  webkit_user_message_send_reply(message, webkit_user_message_new(kBytesMessage, nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
