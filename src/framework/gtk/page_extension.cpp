// Loaded by WebKit into the web process: hands a byte answer to the page as
// a Uint8Array over the shell's sealed memory, mapped copy-on-write, so the
// bytes neither travel as a chunked load nor get copied on the way.
#include <sys/mman.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "framework/gtk/page_extension.h"

namespace {

using folivox::framework::gtk::kBytesMessage;

struct Mapping {
  void* address;
  gsize size;
};

void unmap(gpointer data) {
  auto* mapping = static_cast<Mapping*>(data);
  ::munmap(mapping->address, mapping->size);
  delete mapping;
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
  void* address = size > 0 ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (address == MAP_FAILED) return false;

  // Deprecated for site isolation; the app origin's page lives in this process.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  JSCContext* context = webkit_frame_get_js_context(webkit_web_page_get_main_frame(page));
#pragma GCC diagnostic pop
  JSCValue* internals = jsc_context_get_value(context, "__FOLIVOX_INTERNALS__");
  bool delivered = false;
  if (jsc_value_is_object(internals)) {
    JSCValue* buffer = jsc_value_new_array_buffer(context, address, size, unmap, new Mapping{address, size});
    JSCValue* arguments[] = {jsc_value_new_number(context, static_cast<double>(callback)),
                             jsc_value_new_typed_array_with_buffer(buffer, JSC_TYPED_ARRAY_UINT8, 0, -1)};
    JSCValue* result = jsc_value_object_invoke_methodv(internals, "runCallback", 2, arguments);
    delivered = true;
    jsc_context_clear_exception(context);
    if (result) g_object_unref(result);
    for (JSCValue* argument : arguments) g_object_unref(argument);
    g_object_unref(buffer);
  } else {
    ::munmap(address, size);
  }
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
