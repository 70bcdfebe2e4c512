#pragma once

#include <string>

namespace glintridge {

struct DesktopNotice {
    std::string title;
    std::string body;
};

// Shows `notice` with the program's name and icon through the desktop's notification service:
// the freedesktop notification interface on the session bus (Linux), the notification area
// (Windows). Blocks until the service has answered, so callers off the window thread. Gives
// false when no service took it; nothing is logged or shown then. `bus_address`: a D-Bus
// address to use instead of the session bus (tests); ignored on Windows.
bool show_desktop_notice(const DesktopNotice& notice, const std::string& bus_address = {});

}  // namespace glintridge
