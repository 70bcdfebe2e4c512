#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace glintridge::standin {

// One Notify call as the stand-in notification service received it.
struct ReceivedNotice {
    std::string app_name;
    std::string app_icon;
    std::string summary;
    std::string body;
    int image_width = 0;  // of the "image-data" hint; 0 without one
    int image_height = 0;
};

// A private session bus (its own dbus-daemon, with no services to start on demand) and, once
// serve() is called, a stand-in for the desktop's notification service on it that notes every
// notice and answers like the real one.
class NoticeBus {
  public:
    NoticeBus();
    ~NoticeBus();
    NoticeBus(const NoticeBus&) = delete;
    NoticeBus& operator=(const NoticeBus&) = delete;

    // False when the bus daemon could not be started.
    bool running() const;
    const std::string& address() const;

    // Takes the name org.freedesktop.Notifications; false when that failed.
    bool serve();

    // The notices so far, after waiting up to `wait` for at least `count` of them.
    std::vector<ReceivedNotice> notices(std::size_t count = 0,
                                        std::chrono::milliseconds wait = {}) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace glintridge::standin
