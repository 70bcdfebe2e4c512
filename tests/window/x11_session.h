#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace glintridge::window_testing {

// A private virtual X server (Xvfb), stopped when this goes out of scope. Its display number is
// chosen by the server, so runs in parallel never collide.
class VirtualDisplay {
public:
    VirtualDisplay(int width = 1600, int height = 1200);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ok() const { return display_ != nullptr; }
    const std::string& name() const { return name_; }  // ":N"
    Display* x() const { return display_; }

private:
    pid_t server_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

// The program, copied with nothing beside it into a fresh folder so that its config.json,
// history.json and error.log start anew there. The process is killed if still running when this
// goes out of scope, and the folder removed.
class ProgramRun {
public:
    // `files` are written beside the copy before it starts (name, contents); `environment`
    // ("NAME=value") is added to what the program's libraries see. A `launcher` (such as
    // {"wine"}) runs the copy as its last argument.
    ProgramRun(const std::filesystem::path& executable, const std::string& display,
               const std::vector<std::pair<std::string, std::string>>& files = {},
               const std::vector<std::string>& environment = {},
               const std::vector<std::string>& launcher = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::chrono::steady_clock::time_point start_time() const { return start_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Waits for the process to end; its exit status, or nothing when it did not end in time
    // or was ended by a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    std::string stderr_text() const;

    // CPU time (user + system) the process has used, and its resident memory, from /proc.
    std::chrono::milliseconds cpu_time() const;
    std::uint64_t resident_bytes() const;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::chrono::steady_clock::time_point start_;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// A window's content as the X server holds it.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row-major from the top

    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::size_t distinct_colors() const;
    bool save_png(const std::filesystem::path& path) const;
};

// A viewable top-level window with a title that starts with `title_prefix`, other than
// `except`, waiting up to `timeout` (at least one look).
std::optional<Window> wait_for_window(Display* x, const std::string& title_prefix,
                                      std::chrono::milliseconds timeout,
                                      std::optional<Window> except = std::nullopt);
std::string window_title(Display* x, Window w);
std::string window_class(Display* x, Window w);
// Inner size.
std::pair<int, int> window_size(Display* x, Window w);
std::optional<Image> grab(Display* x, Window w);

// Polls `grab` until `ready` holds for the image, up to `timeout`; the last image either way.
// `grabbed_at`, when given, is set to when the image that met `ready` was taken: the picture
// was on screen by then, however long the looking took.
std::optional<Image> wait_for_image(Display* x, Window w, std::chrono::milliseconds timeout,
                                    const std::function<bool(const Image&)>& ready, bool* met,
                                    std::chrono::steady_clock::time_point* grabbed_at = nullptr);

// Asks for a new size as a user dragging the border would (no window manager runs, so the
// request reaches the window as it is).
void request_size(Display* x, Window w, int width, int height);
// The close button: a WM_DELETE_WINDOW message.
void request_close(Display* x, Window w);

}  // namespace glintridge::window_testing
