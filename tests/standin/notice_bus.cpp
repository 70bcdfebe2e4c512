/*
 * Starts a private dbus-daemon, answers Notify calls on it in place of the desktop's notification
 * service and keeps what each call carried. The constructor launches the daemon and reads its
 * address and process id; serve() then connects, claims the service name and starts the thread
 * that runs Impl::loop. That thread parses each Notify call with read_notice and appends the
 * result under a mutex, while notices() waits on a condition variable until enough have come. The
 * destructor joins the thread before closing the connection it uses, then ends the daemon.
 */
#include "standin/notice_bus.h"

#include <dbus/dbus.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace glintridge::standin {

namespace fs = std::filesystem;

namespace {

// A session bus that starts nothing on demand: a notification daemon installed on the machine
// must not answer in the stand-in's place.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Steps past the argument whatever its type, so the fields after it stay aligned; an argument that
// is not a string reads as empty. The text belongs to the message and is copied on return.
std::string next_string(DBusMessageIter& it) {
    const char* text = "";
    if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
        dbus_message_iter_get_basic(&it, &text);
    }
    dbus_message_iter_next(&it);
    return text;
}

// The image struct begins with width and height as two 32-bit integers; the rest of it is not
// read. A struct that starts with 64 and 48 gives image_width 64 and image_height 48.
void read_image_hint(DBusMessageIter& variant, ReceivedNotice& notice) {
    DBusMessageIter image;
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_STRUCT) {
        return;
    }
    dbus_message_iter_recurse(&variant, &image);
    dbus_int32_t size[2] = {0, 0};
    for (dbus_int32_t& value : size) {
        if (dbus_message_iter_get_arg_type(&image) == DBUS_TYPE_INT32) {
            dbus_message_iter_get_basic(&image, &value);
        }
        dbus_message_iter_next(&image);
    }
    notice.image_width = size[0];
    notice.image_height = size[1];
}

// Reads the arguments in the fixed order of the Notify call, stepping over those it does not keep.
// A message without arguments gives an empty notice, and one without a hints array keeps the
// fields read so far.
ReceivedNotice read_notice(DBusMessage* message) {
    ReceivedNotice notice;
    DBusMessageIter it;
    if (!dbus_message_iter_init(message, &it)) {
        return notice;
    }
    notice.app_name = next_string(it);
    dbus_message_iter_next(&it);  // replaces_id
    notice.app_icon = next_string(it);
    notice.summary = next_string(it);
    notice.body = next_string(it);
    dbus_message_iter_next(&it);  // actions
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) {
        return notice;
    }
    DBusMessageIter hints;
    dbus_message_iter_recurse(&it, &hints);
    // The type is no longer a dict entry once the array is used up, which ends the loop; an empty
    // array never enters it. After next_string has taken the key, entry stands on the value.
    while (dbus_message_iter_get_arg_type(&hints) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&hints, &entry);
        const std::string key = next_string(entry);
        if (key == "image-data" && dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
            DBusMessageIter variant;
            dbus_message_iter_recurse(&entry, &variant);
            read_image_hint(variant, notice);
        }
        dbus_message_iter_next(&hints);
    }
    return notice;
}

}  // namespace

struct NoticeBus::Impl {
    // The process id keeps test processes that run side by side from writing the same file.
    fs::path config = fs::temp_directory_path() /
                      ("glintridge-notice-bus-" + std::to_string(::getpid()) + ".conf");
    std::string address;
    // Stays 0 when no daemon was started.
    pid_t daemon = 0;
    DBusConnection* connection = nullptr;
    std::atomic<bool> stopping{false};
    std::thread thread;
    mutable std::mutex mu;
    mutable std::condition_variable arrived;
    std::vector<ReceivedNotice> received;

    void loop() {
        // Waits at most 20 ms for traffic, so a stop request is noticed soon, and also writes out
        // queued replies. It returns false once the connection is lost. The inner loop then
        // empties the queue, since one read can bring several messages.
        while (!stopping.load() && dbus_connection_read_write(connection, 20)) {
            while (DBusMessage* message = dbus_connection_pop_message(connection)) {
                if (dbus_message_is_method_call(message, "org.freedesktop.Notifications",
                                                "Notify")) {
                    ReceivedNotice notice = read_notice(message);
                    DBusMessage* reply = dbus_message_new_method_return(message);
                    dbus_uint32_t id = 0;
                    {
                        std::lock_guard lock(mu);
                        received.push_back(std::move(notice));
                        // The id is the count after the append, so the first notice gets 1 and
                        // none gets 0.
                        id = static_cast<dbus_uint32_t>(received.size());
                    }
                    arrived.notify_all();
                    dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
                    // Sending only queues the reply, and the connection takes its own reference,
                    // so ours is released right after.
                    dbus_connection_send(connection, reply, nullptr);
                    dbus_message_unref(reply);
                }
                dbus_message_unref(message);
            }
        }
    }
};

NoticeBus::NoticeBus() : impl_(std::make_unique<Impl>()) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(impl_->config) << kBusConfig;
    const std::string command = "dbus-daemon --config-file='" + impl_->config.string() +
                                "' --fork --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) {
        return;
    }
    char line[512];
    // The daemon prints its address first and its process id second. If it cannot run, both reads
    // fail and running() stays false. The line end is stripped because it is no part of the
    // address.
    if (std::fgets(line, sizeof line, out) != nullptr) {
        impl_->address = line;
        while (!impl_->address.empty() && impl_->address.back() == '\n') {
            impl_->address.pop_back();
        }
    }
    if (std::fgets(line, sizeof line, out) != nullptr) {
        impl_->daemon = static_cast<pid_t>(std::atol(line));
    }
    ::pclose(out);
}

NoticeBus::~NoticeBus() {
    impl_->stopping.store(true);
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    if (impl_->connection != nullptr) {
        // libdbus wants a private connection closed before its last reference goes.
        dbus_connection_close(impl_->connection);
        dbus_connection_unref(impl_->connection);
    }
    // Signalling process 0 would reach the test's own process group.
    if (impl_->daemon > 0) {
        ::kill(impl_->daemon, SIGTERM);
    }
    std::error_code ignored;
    fs::remove(impl_->config, ignored);
}

bool NoticeBus::running() const { return !impl_->address.empty() && impl_->daemon > 0; }

const std::string& NoticeBus::address() const { return impl_->address; }

bool NoticeBus::serve() {
    DBusError error;
    dbus_error_init(&error);
    impl_->connection = dbus_connection_open_private(impl_->address.c_str(), &error);
    if (impl_->connection == nullptr) {
        dbus_error_free(&error);
        return false;
    }
    // libdbus can end the whole process when a bus connection drops; this keeps the tests alive if
    // the daemon goes first.
    dbus_connection_set_exit_on_disconnect(impl_->connection, FALSE);
    // A name can be requested only after registering, hence the order. Without queueing, a name
    // already taken counts as failure at once. On failure the connection is left for the
    // destructor to close.
    const bool owned =
        dbus_bus_register(impl_->connection, &error) &&
        dbus_bus_request_name(impl_->connection, "org.freedesktop.Notifications",
                              DBUS_NAME_FLAG_DO_NOT_QUEUE,
                              &error) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    dbus_error_free(&error);
    if (!owned) {
        return false;
    }
    // Started last, because the two calls above read their replies from the same connection.
    impl_->thread = std::thread([this] { impl_->loop(); });
    return true;
}

std::vector<ReceivedNotice> NoticeBus::notices(std::size_t count,
                                               std::chrono::milliseconds wait) const {
    std::unique_lock lock(impl_->mu);
    // A count of 0 is met at once, so that call never waits. After a timeout the caller gets what
    // has come, which may be fewer than it asked for.
    impl_->arrived.wait_for(lock, wait, [&] { return impl_->received.size() >= count; });
    return impl_->received;
}

}  // namespace glintridge::standin
