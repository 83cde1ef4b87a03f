// The folder chooser of the XDG desktop portal.
#include "platform/posix/portal_chooser.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace korvas {
namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// Limits only the OpenFile method call; the wait for the player's answer below has no limit.
constexpr int kCallTimeoutMs = 10000;

// Appends one options entry of the a{sv} dictionary, with its value wrapped in a variant.
void AppendVariantBool(DBusMessageIter* dict, const char* key, dbus_bool_t value) {
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

void AppendVariantString(DBusMessageIter* dict, const char* key, const char* value) {
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// A folder as the portal takes it: bytes ending in a NUL.
void AppendVariantPath(DBusMessageIter* dict, const char* key, const std::string& path) {
  DBusMessageIter entry, variant, bytes;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "ay", &variant);
  dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y", &bytes);
  const unsigned char* data = reinterpret_cast<const unsigned char*>(path.c_str());
  // size + 1 sends the terminating NUL of c_str as the last byte.
  dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(path.size() + 1));
  dbus_message_iter_close_container(&variant, &bytes);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Returns -1 for any character that is not a hex digit, which PathOfUri checks before decoding.
  return -1;
}

// "file:///home/a%20b" as the path "/home/a b"; empty for another scheme.
std::string PathOfUri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return {};
  uri.remove_prefix(kScheme.size());
  const size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return {};
  uri.remove_prefix(slash);  // a host name ("localhost") is left out
  std::string path;
  for (size_t i = 0; i < uri.size(); ++i) {
    // A '%' followed by two hex digits becomes one byte, so "%41" gives "A"; a '%' without two hex
    // digits after it is kept as is.
    if (uri[i] == '%' && i + 2 < uri.size() && HexValue(uri[i + 1]) >= 0 && HexValue(uri[i + 2]) >= 0) {
      path += static_cast<char>(HexValue(uri[i + 1]) * 16 + HexValue(uri[i + 2]));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  return path;
}

// The first URI of the Response's results (a{sv} with "uris": as).
std::string FirstUri(DBusMessageIter* results) {
  if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return {};
  DBusMessageIter dict;
  dbus_message_iter_recurse(results, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
    DBusMessageIter entry, variant, uris;
    dbus_message_iter_recurse(&dict, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    // Entries with other keys are skipped; the value of "uris" is a variant that must hold a
    // string array.
    if (!key || std::strcmp(key, "uris") != 0 || !dbus_message_iter_next(&entry)) continue;
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) continue;
    dbus_message_iter_recurse(&variant, &uris);
    // An empty uris array has no string element and is skipped.
    if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) continue;
    const char* uri = nullptr;
    dbus_message_iter_get_basic(&uris, &uri);
    return uri ? uri : "";
  }
  return {};
}

struct Connection {
  DBusConnection* bus = nullptr;
  // Only drops the reference. The Close guard below is declared later and destroyed earlier, so
  // the private connection is closed before this unref.
  ~Connection() {
    if (bus) dbus_connection_unref(bus);
  }
};

}  // namespace

FolderChoice ChooseFolderThroughPortal(std::string_view title, std::string_view startFolder) {
  FolderChoice choice;
  DBusError error;
  dbus_error_init(&error);
  Connection c;
  // A connection of its own, so that the tray's and this one's messages
  // never meet.
  c.bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (!c.bus) {
    dbus_error_free(&error);
    return choice;
  }
  struct Close {
    DBusConnection* bus;
    ~Close() { dbus_connection_close(bus); }
  } close{c.bus};
  // libdbus would otherwise end the whole process when the bus disconnects.
  dbus_connection_set_exit_on_disconnect(c.bus, FALSE);

  // The request's object path is known before the call (the sender's name
  // and our token), so the Response cannot come before we listen for it.
  std::string sender = dbus_bus_get_unique_name(c.bus);
  // The request path uses the unique name without its ':' and with '.' replaced by '_', so ":1.42"
  // becomes "1_42".
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& ch : sender) {
    if (ch == '.') ch = '_';
  }
  // The same token goes out as handle_token, which makes the portal use the path computed here.
  const std::string token = "korvas" + std::to_string(getpid());
  const std::string handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;
  const std::string rule = "type='signal',interface='" + std::string(kRequestInterface) +
                           "',member='Response',path='" + handle + "'";
  dbus_bus_add_match(c.bus, rule.c_str(), &error);
  // A failed match rule ends here, with the default outcome, instead of waiting for a signal that
  // would never arrive.
  if (dbus_error_is_set(&error)) {
    dbus_error_free(&error);
    return choice;
  }

  DBusMessage* call = dbus_message_new_method_call(kPortalService, kPortalPath, kChooserInterface, "OpenFile");
  if (!call) return choice;
  DBusMessageIter args, dict;
  dbus_message_iter_init_append(call, &args);
  // An empty parent window identifier, so the chooser belongs to no window.
  const char* parent = "";
  const std::string titleText(title);
  const char* titleC = titleText.c_str();
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &titleC);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  AppendVariantString(&dict, "handle_token", token.c_str());
  // directory makes OpenFile choose a folder instead of a file.
  AppendVariantBool(&dict, "directory", TRUE);
  AppendVariantBool(&dict, "modal", TRUE);
  if (!startFolder.empty()) AppendVariantPath(&dict, "current_folder", std::string(startFolder));
  dbus_message_iter_close_container(&args, &dict);
  // The reply only confirms the request; the handle it returns is not read, since the path was
  // computed above.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c.bus, call, kCallTimeoutMs, &error);
  dbus_message_unref(call);
  if (!reply) {
    dbus_error_free(&error);  // no portal, or no file chooser in it
    return choice;
  }
  dbus_message_unref(reply);

  // The player may take their time.
  while (dbus_connection_read_write(c.bus, 500)) {
    while (DBusMessage* message = dbus_connection_pop_message(c.bus)) {
      const bool response = dbus_message_is_signal(message, kRequestInterface, "Response") &&
                            dbus_message_get_path(message) && handle == dbus_message_get_path(message);
      // Any other message on the connection is dropped.
      if (!response) {
        dbus_message_unref(message);
        continue;
      }
      DBusMessageIter it;
      // Starts at 2, so a Response without a code ends as neither chosen nor cancelled and keeps
      // the outcome the early returns give.
      dbus_uint32_t code = 2;
      if (dbus_message_iter_init(message, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_UINT32) {
        dbus_message_iter_get_basic(&it, &code);
        dbus_message_iter_next(&it);
      }
      if (code == 0) {
        // A success whose URI gives no file path reports kUnavailable.
        choice.folder = PathOfUri(FirstUri(&it));
        choice.outcome = choice.folder.empty() ? FolderChoice::Outcome::kUnavailable : FolderChoice::Outcome::kChosen;
      } else if (code == 1) {
        choice.outcome = FolderChoice::Outcome::kCancelled;
      }
      dbus_message_unref(message);
      return choice;
    }
  }
  return choice;  // the bus went away
}

}  // namespace korvas
