// Owning handles for the GLib, GTK and WebKitGTK objects the host holds, so
// that every reference taken is dropped on every way out.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace fq::host::gtk {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// A GObject reference owned alone (for one taken by a *_new call).
template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;

// A GObject reference shared by copies (for one carried in a std::function).
template <typename T>
std::shared_ptr<T> share_ref(T* object) {
  return std::shared_ptr<T>(static_cast<T*>(g_object_ref(object)), ObjectUnref());
}

struct Free {
  void operator()(gpointer p) const { g_free(p); }
};
using Text = std::unique_ptr<char, Free>;  // a string the caller must g_free

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct BytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using Bytes = std::unique_ptr<GBytes, BytesUnref>;

struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};
using UserScript = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

struct ApplicationInfoUnref {
  void operator()(WebKitApplicationInfo* i) const { webkit_application_info_unref(i); }
};
using ApplicationInfo = std::unique_ptr<WebKitApplicationInfo, ApplicationInfoUnref>;

// The reply to one script message, shared by the copies of its Reply.
inline std::shared_ptr<WebKitScriptMessageReply> share_reply(WebKitScriptMessageReply* reply) {
  return std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply),
                                                   webkit_script_message_reply_unref);
}

}  // namespace fq::host::gtk
