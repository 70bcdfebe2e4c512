#include "support/desktop_notice.h"

#include "support/icon.h"
#include "support/utf8.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <thread>
#else
#include <dbus/dbus.h>

#include <cstdint>
#include <memory>
#endif

namespace glintridge {

#ifdef _WIN32
namespace {

// Copies `text` into a fixed WCHAR field, cut to fit with its terminator (never inside a
// surrogate pair).
template <std::size_t N>
void copy_field(WCHAR (&field)[N], const std::string& text) {
    const std::u16string units = utf8_to_utf16(text);
    std::size_t size = std::min(units.size(), N - 1);
    if (size < units.size() && size > 0 && units[size - 1] >= 0xD800 && units[size - 1] <= 0xDBFF) {
        --size;
    }
    std::copy_n(units.begin(), size, field);
    field[size] = L'\0';
}

}  // namespace

bool show_desktop_notice(const DesktopNotice& notice, const std::string&) {
    // A notification-area icon needs a window to belong to; a message-only one is never shown.
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        return false;
    }
    // The executable's own icon resource, the first one it carries.
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    if (icon == nullptr) {
        icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    }
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
    data.hIcon = icon;
    copy_field(data.szTip, "GlintRidge");
    copy_field(data.szInfoTitle, notice.title);
    copy_field(data.szInfo, notice.body);
    data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
    data.hBalloonIcon = icon;
    const bool shown = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (shown) {
        // Removing the icon takes its notice with it: it stays as long as the shell shows one.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    DestroyWindow(window);
    return shown;
}
#else
namespace {

struct ConnectionCloser {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
struct ErrorScope {
    DBusError error;
    ErrorScope() { dbus_error_init(&error); }
    ~ErrorScope() { dbus_error_free(&error); }
};

using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// How long a service may take to answer; a notice is not worth waiting longer for.
constexpr int kReplyTimeoutMs = 3000;

Connection connect(const std::string& address) {
    ErrorScope scope;
    // Private connections: the shared one belongs to whatever library took it first, and
    // closing it would break that library.
    DBusConnection* raw = address.empty() ? dbus_bus_get_private(DBUS_BUS_SESSION, &scope.error)
                                          : dbus_connection_open_private(address.c_str(),
                                                                         &scope.error);
    if (raw == nullptr) {
        return {};
    }
    // A bus that goes away must not end the program (libdbus's default for bus connections).
    dbus_connection_set_exit_on_disconnect(raw, FALSE);
    Connection connection(raw);
    if (!address.empty() && !dbus_bus_register(raw, &scope.error)) {
        return {};
    }
    return connection;
}

bool append_dict_entry_start(DBusMessageIter& dict, DBusMessageIter& entry, DBusMessageIter& value,
                             const char* key, const char* signature) {
    return dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
           dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
           dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &value);
}

bool append_dict_entry_end(DBusMessageIter& dict, DBusMessageIter& entry, DBusMessageIter& value) {
    return dbus_message_iter_close_container(&entry, &value) &&
           dbus_message_iter_close_container(&dict, &entry);
}

// The "image-data" hint: the window icon as width, height, row stride, alpha, bits per sample,
// channels and the RGBA bytes, so the notice carries the icon even where it is not installed.
bool append_image_hint(DBusMessageIter& dict) {
    static const WindowIcon icon = build_window_icon();
    DBusMessageIter entry;
    DBusMessageIter value;
    DBusMessageIter image;
    DBusMessageIter bytes;
    const dbus_int32_t size = kWindowIconSize;
    const dbus_int32_t stride = kWindowIconSize * 4;
    const dbus_bool_t alpha = TRUE;
    const dbus_int32_t bits = 8;
    const dbus_int32_t channels = 4;
    const unsigned char* data = icon.data();
    return append_dict_entry_start(dict, entry, value, "image-data", "(iiibiiay)") &&
           dbus_message_iter_open_container(&value, DBUS_TYPE_STRUCT, nullptr, &image) &&
           dbus_message_iter_append_basic(&image, DBUS_TYPE_INT32, &size) &&
           dbus_message_iter_append_basic(&image, DBUS_TYPE_INT32, &size) &&
           dbus_message_iter_append_basic(&image, DBUS_TYPE_INT32, &stride) &&
           dbus_message_iter_append_basic(&image, DBUS_TYPE_BOOLEAN, &alpha) &&
           dbus_message_iter_append_basic(&image, DBUS_TYPE_INT32, &bits) &&
           dbus_message_iter_append_basic(&image, DBUS_TYPE_INT32, &channels) &&
           dbus_message_iter_open_container(&image, DBUS_TYPE_ARRAY, "y", &bytes) &&
           dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data,
                                                static_cast<int>(icon.size())) &&
           dbus_message_iter_close_container(&image, &bytes) &&
           dbus_message_iter_close_container(&value, &image) &&
           append_dict_entry_end(dict, entry, value);
}

bool append_text_hint(DBusMessageIter& dict, const char* key, const char* text) {
    DBusMessageIter entry;
    DBusMessageIter value;
    return append_dict_entry_start(dict, entry, value, key, "s") &&
           dbus_message_iter_append_basic(&value, DBUS_TYPE_STRING, &text) &&
           append_dict_entry_end(dict, entry, value);
}

Message notify_call(const DesktopNotice& notice) {
    Message message(dbus_message_new_method_call("org.freedesktop.Notifications",
                                                 "/org/freedesktop/Notifications",
                                                 "org.freedesktop.Notifications", "Notify"));
    if (!message) {
        return {};
    }
    const char* app_name = "GlintRidge";
    const dbus_uint32_t replaces_id = 0;
    // The icon's name in the installed icon theme, and the desktop entry it belongs to.
    const char* app_icon = "glintridge";
    const char* summary = notice.title.c_str();
    const char* body = notice.body.c_str();
    const dbus_int32_t expire_timeout = -1;
    DBusMessageIter args;
    DBusMessageIter actions;
    DBusMessageIter hints;
    dbus_message_iter_init_append(message.get(), &args);
    const bool built =
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app_name) &&
        dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces_id) &&
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app_icon) &&
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary) &&
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body) &&
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) &&
        dbus_message_iter_close_container(&args, &actions) &&
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
        append_text_hint(hints, "desktop-entry", "glintridge") && append_image_hint(hints) &&
        dbus_message_iter_close_container(&args, &hints) &&
        dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire_timeout);
    return built ? std::move(message) : Message{};
}

}  // namespace

bool show_desktop_notice(const DesktopNotice& notice, const std::string& bus_address) {
    // libdbus rejects text that is not UTF-8 by aborting the process.
    if (!dbus_validate_utf8(notice.title.c_str(), nullptr) ||
        !dbus_validate_utf8(notice.body.c_str(), nullptr)) {
        return false;
    }
    Connection connection = connect(bus_address);
    if (!connection) {
        return false;
    }
    Message call = notify_call(notice);
    if (!call) {
        return false;
    }
    ErrorScope scope;
    Message reply(dbus_connection_send_with_reply_and_block(connection.get(), call.get(),
                                                            kReplyTimeoutMs, &scope.error));
    return reply != nullptr;
}
#endif

}  // namespace glintridge
