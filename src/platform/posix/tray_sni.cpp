// The tray icon over the desktop's StatusNotifierItem protocol (D-Bus).
//
// The item registers itself with the desktop's StatusNotifierWatcher under
// a name of its own and answers the host's property reads (title, status,
// icon pixmap, tool tip). Its menu is the engine's own: a right click asks
// for it through ContextMenu, and the engine draws it in the main window.
// Without a session bus or a watcher there is no tray, and Show says so.
#include "platform/posix/tray_sni.h"

#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <string>

namespace korvas {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// The watcher's well-known name serves both as the destination and as the interface of the
// registration call in Show.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Wraps one string as a D-Bus variant of type 's', the shape every string property takes in Get
// and GetAll replies.
void AppendVariantString(DBusMessageIter* iter, const char* value) {
  DBusMessageIter variant;
  dbus_message_iter_open_container(iter, DBUS_TYPE_VARIANT, "s", &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value);
  dbus_message_iter_close_container(iter, &variant);
}

// a(iiay): the icon as ARGB32 in network byte order.
void AppendPixmaps(DBusMessageIter* iter, const TrayIconDesc& icon) {
  DBusMessageIter array;
  dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, "(iiay)", &array);
  if (!icon.bgra.empty()) {
    DBusMessageIter entry, bytes;
    dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
    dbus_int32_t w = icon.width, h = icon.height;
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &w);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &h);
    // Reverses each 4-byte pixel, turning the bytes B,G,R,A into A,R,G,B; for example,
    // 10,20,30,255 becomes 255,30,20,10. A trailing partial pixel stays zero.
    std::string argb(icon.bgra.size(), '\0');
    for (size_t i = 0; i + 3 < icon.bgra.size(); i += 4) {
      argb[i] = static_cast<char>(icon.bgra[i + 3]);
      argb[i + 1] = static_cast<char>(icon.bgra[i + 2]);
      argb[i + 2] = static_cast<char>(icon.bgra[i + 1]);
      argb[i + 3] = static_cast<char>(icon.bgra[i]);
    }
    const char* data = argb.data();
    dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "y", &bytes);
    dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(argb.size()));
    dbus_message_iter_close_container(&entry, &bytes);
    dbus_message_iter_close_container(&array, &entry);
  }
  dbus_message_iter_close_container(iter, &array);
}

}  // namespace

// State shared by SniTray's calls and the message handler: the private connection, the requested
// bus name, whether the watcher accepted it, the icon last shown, and the clicks Pump has not yet
// returned.
struct SniTray::Impl {
  DBusConnection* bus = nullptr;
  std::string name;
  bool registered = false;
  TrayIconDesc icon;
  std::vector<int> clicks;

  void AppendProperty(DBusMessageIter* iter, const std::string& property) {
    if (property == "Category") {
      AppendVariantString(iter, "ApplicationStatus");
    } else if (property == "Id") {
      AppendVariantString(iter, "korvas");
    } else if (property == "Title") {
      AppendVariantString(iter, icon.tip.c_str());
    } else if (property == "Status") {
      AppendVariantString(iter, "Active");
    } else if (property == "IconName") {
      // With pixels the name is empty, so the host uses IconPixmap; without them a theme icon name
      // stands in.
      AppendVariantString(iter, icon.bgra.empty() ? "applications-games" : "");
    } else if (property == "IconPixmap") {
      DBusMessageIter variant;
      dbus_message_iter_open_container(iter, DBUS_TYPE_VARIANT, "a(iiay)", &variant);
      AppendPixmaps(&variant, icon);
      dbus_message_iter_close_container(iter, &variant);
    } else if (property == "ToolTip") {
      DBusMessageIter variant, tip;
      // The struct is (icon name, pixmaps, title, description). Here it carries no icon, the tip
      // text as the title and an empty description; the empty TrayIconDesc yields an empty pixmap
      // array.
      dbus_message_iter_open_container(iter, DBUS_TYPE_VARIANT, "(sa(iiay)ss)", &variant);
      dbus_message_iter_open_container(&variant, DBUS_TYPE_STRUCT, nullptr, &tip);
      const char* empty = "";
      const char* text = icon.tip.c_str();
      dbus_message_iter_append_basic(&tip, DBUS_TYPE_STRING, &empty);
      AppendPixmaps(&tip, TrayIconDesc{});
      dbus_message_iter_append_basic(&tip, DBUS_TYPE_STRING, &text);
      dbus_message_iter_append_basic(&tip, DBUS_TYPE_STRING, &empty);
      dbus_message_iter_close_container(&variant, &tip);
      dbus_message_iter_close_container(iter, &variant);
    } else if (property == "ItemIsMenu") {
      DBusMessageIter variant;
      dbus_bool_t no = FALSE;
      dbus_message_iter_open_container(iter, DBUS_TYPE_VARIANT, "b", &variant);
      dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &no);
      dbus_message_iter_close_container(iter, &variant);
    }
  }

  // Answers Properties Get and GetAll, records activation clicks and acknowledges Scroll. Anything
  // else is returned NOT_YET_HANDLED to libdbus. It runs from dispatch, which Pump drives while
  // holding SniTray's mutex.
  DBusHandlerResult Handle(DBusMessage* message) {
    const char* member = dbus_message_get_member(message);
    const char* interface = dbus_message_get_interface(message);
    if (!member) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const std::string m = member;
    DBusMessage* reply = nullptr;
    if (interface && std::string(interface) == "org.freedesktop.DBus.Properties" && (m == "Get" || m == "GetAll")) {
      reply = dbus_message_new_method_return(message);
      DBusMessageIter iter;
      dbus_message_iter_init_append(reply, &iter);
      if (m == "Get") {
        const char* iface = nullptr;
        const char* property = nullptr;
        if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property,
                                   DBUS_TYPE_INVALID)) {
          dbus_message_unref(reply);
          return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }
        AppendProperty(&iter, property);
      } else {
        DBusMessageIter dict;
        dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{sv}", &dict);
        // Every property AppendProperty knows goes out as a {sv} dictionary entry, its name
        // followed by its variant.
        for (const char* property : {"Category", "Id", "Title", "Status", "IconName", "IconPixmap", "ToolTip", "ItemIsMenu"}) {
          DBusMessageIter entry;
          dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
          dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &property);
          AppendProperty(&entry, property);
          dbus_message_iter_close_container(&dict, &entry);
        }
        dbus_message_iter_close_container(&iter, &dict);
      }
    } else if (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu") {
      // Activate and SecondaryActivate both count as a click on the icon (0); ContextMenu counts
      // as a request for the menu (1). The click coordinates are not read.
      clicks.push_back(m == "ContextMenu" ? 1 : 0);
      reply = dbus_message_new_method_return(message);
    } else if (m == "Scroll") {
      reply = dbus_message_new_method_return(message);
    } else {
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
  }

  // The C callback in the object path table; self is the Impl that Show registered with it.
  static DBusHandlerResult OnMessage(DBusConnection*, DBusMessage* message, void* self) {
    return static_cast<Impl*>(self)->Handle(message);
  }

  // Emits a parameterless signal from the item path, which tells the host to read the matching
  // properties again.
  void Signal(const char* member) {
    DBusMessage* signal = dbus_message_new_signal(kItemPath, kItemInterface, member);
    if (!signal) return;
    dbus_connection_send(bus, signal, nullptr);
    dbus_message_unref(signal);
  }
};

SniTray::SniTray() : impl_(std::make_unique<Impl>()) {}

// Without a connection, Show never registered anything. Otherwise the name is released first, and
// the private connection is closed before its last unref, as libdbus requires for private
// connections.
SniTray::~SniTray() {
  if (!impl_->bus) return;
  Hide();
  dbus_connection_close(impl_->bus);
  dbus_connection_unref(impl_->bus);
}

// Connects on the first call and keeps the connection even when no watcher exists, so a later Show
// can register once a tray host appears. An item that is already registered only stores the new
// icon and signals the change.
bool SniTray::Show(const TrayIconDesc& icon) {
  std::lock_guard lock(mutex_);
  Impl& t = *impl_;
  if (!t.bus) {
    // Only a session bus that is there: libdbus would otherwise start one
    // of its own through X11 autolaunch.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    const bool busThere = (address && *address) ||
                          (runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0);
    if (!busThere) return false;
    DBusError error;
    dbus_error_init(&error);
    t.bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    dbus_error_free(&error);
    if (!t.bus) return false;
    // Keeps a lost bus connection from ending the whole process.
    dbus_connection_set_exit_on_disconnect(t.bus, FALSE);
    // Only the message function is set. Impl outlives the connection, because the destructor
    // closes it while impl_ still exists.
    static const DBusObjectPathVTable kTable = {nullptr, &Impl::OnMessage, nullptr, nullptr, nullptr, nullptr};
    dbus_connection_register_object_path(t.bus, kItemPath, &kTable, &t);
  }
  // Checked on every call, so a tray host that has gone makes Show return false even for a
  // registered item.
  if (!dbus_bus_name_has_owner(t.bus, kWatcher, nullptr)) return false;
  t.icon = icon;
  if (t.registered) {
    t.Signal("NewIcon");
    t.Signal("NewToolTip");
    t.Signal("NewTitle");
    dbus_connection_flush(t.bus);
    return true;
  }
  // One name per process id. DO_NOT_QUEUE makes the request fail at once when the name is taken,
  // instead of waiting in line for it.
  t.name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  if (dbus_bus_request_name(t.bus, t.name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    return false;
  }
  DBusMessage* call = dbus_message_new_method_call(kWatcher, "/StatusNotifierWatcher", kWatcher,
                                                   "RegisterStatusNotifierItem");
  const char* name = t.name.c_str();
  dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  // Waits at most 1000 ms for the watcher. No reply, or an error reply, releases the name and
  // reports false, so the next Show starts registration over.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(t.bus, call, 1000, nullptr);
  dbus_message_unref(call);
  if (!reply) {
    dbus_bus_release_name(t.bus, name, nullptr);
    return false;
  }
  dbus_message_unref(reply);
  t.registered = true;
  return true;
}

// Drops the item by releasing its bus name and flushing. The connection and object path stay, so a
// later Show can register again.
void SniTray::Hide() {
  std::lock_guard lock(mutex_);
  Impl& t = *impl_;
  if (!t.bus || !t.registered) return;
  dbus_bus_release_name(t.bus, t.name.c_str(), nullptr);
  dbus_connection_flush(t.bus);
  t.registered = false;
}

// Reads and dispatches incoming requests without blocking (timeout 0). The loop goes on while
// queued messages remain and stops when the connection closes. The clicks are swapped out, so each
// one is returned exactly once.
std::vector<int> SniTray::Pump() {
  std::lock_guard lock(mutex_);
  Impl& t = *impl_;
  if (!t.bus) return {};
  while (dbus_connection_read_write_dispatch(t.bus, 0) &&
         dbus_connection_get_dispatch_status(t.bus) == DBUS_DISPATCH_DATA_REMAINS) {
  }
  std::vector<int> clicks;
  clicks.swap(t.clicks);
  return clicks;
}

}  // namespace korvas
