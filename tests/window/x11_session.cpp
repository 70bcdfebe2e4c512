/*
 * Runs a private Xvfb server, starts programs on it from throwaway folders, and watches and drives
 * their windows through Xlib. A caller makes a VirtualDisplay first and hands its name to a
 * ProgramRun; the free functions then poll the server over the caller's connection until a window
 * or a picture appears. Waits end at a deadline, after which the caller gets an empty result or
 * the last picture instead of an exception. The display has to outlive the programs drawing on it,
 * because its destructor stops the server.
 */
#include "x11_session.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace glintridge::window_testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A window that vanishes between two calls must not end the test process: Xlib's default
// handler exits on any error. Errors are noted and the call's result treated as missing.
int g_x_errors = 0;
// Xlib ignores the return value. An error for a request without a reply arrives only at a later
// round trip, so code that compares the count before and after a call needs an XSync in between.
int note_x_error(Display*, XErrorEvent*) {
    ++g_x_errors;
    return 0;
}

// Owns the file actions of one spawn, so that early returns release them too. Copying is deleted
// because two destructors would destroy the same list.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// Returns the child's pid, or -1 when it could not be started. An empty env passes on this
// process's environment, while a non-empty one replaces it entirely. The pointer arrays borrow the
// strings of args and env, which must stay unchanged until the call returns.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            SpawnActions& actions) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns an error number and does not report through errno, so 0 alone means
    // success.
    if (posix_spawnp(&pid, argv[0], &actions.actions, nullptr, argv.data(),
                     env.empty() ? environ : envp.data()) != 0) {
        return -1;
    }
    return pid;
}

// Asks with SIGTERM, looks 100 times at 20 ms intervals (about two seconds), then kills. Both ways
// out reap the child, so no zombie remains.
void stop_process(pid_t pid) {
    // To kill(), 0 means the whole process group and -1 every process that may be signalled, so a
    // failed spawn's pid must not get that far.
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Reads at most 1024 four-byte units, that is 4096 bytes, and cuts longer text there. A property
// that is missing or of another type gives an empty string.
std::string text_property(Display* x, Window w, const char* name, const char* type) {
    const Atom property = XInternAtom(x, name, False);
    const Atom wanted = XInternAtom(x, type, False);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, w, property, 0, 1024, False, wanted, &actual, &format, &count,
                           &after, &data) != Success ||
        !data) {
        return {};
    }
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

}  // namespace

VirtualDisplay::VirtualDisplay(int width, int height) {
    // The handler holds for the whole process, not for one connection, and stays set after this
    // object is gone.
    XSetErrorHandler(note_x_error);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    // The server writes its display number to this descriptor once it accepts clients.
    constexpr int kChildFd = 9;
    SpawnActions actions;
    // The pipe's own ends close on exec; the copy made here does not, so the server inherits just
    // this descriptor.
    posix_spawn_file_actions_adddup2(&actions.actions, fds[1], kChildFd);
    posix_spawn_file_actions_addopen(&actions.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // With -displayfd the server picks a free display number itself, so test runs side by side do
    // not collide. -noreset keeps it from resetting when its last client disconnects, as happens
    // between programs.
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(kChildFd), "-screen", "0", screen,
                     "-nolisten", "tcp", "-noreset"},
                    {}, actions);
    // While this process held the write end, a server that died early would never show as end of
    // file and the loop below would run to its deadline.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (server_ > 0 && number.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        // Waiting in slices of 100 ms lets the loop check its deadline while the server is silent.
        // The number may come in pieces, hence the search for the newline.
        if (poll(&p, 1, 100) > 0) {
            char buffer[32];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            number.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        return;
    }
    // The server writes for example "99" and a newline, which becomes the display name ":99".
    name_ = ":" + number.substr(0, number.find('\n'));
    display_ = XOpenDisplay(name_.c_str());
}

VirtualDisplay::~VirtualDisplay() {
    // The connection is closed while the server still runs: Xlib ends the process when it finds
    // the connection broken.
    if (display_) {
        XCloseDisplay(display_);
    }
    stop_process(server_);
}

// Each run gets a folder of its own with a copy of the executable, so files the program writes
// beside itself do not mix with another run's. A failure to make the folder or the copy returns
// before anything is started.
ProgramRun::ProgramRun(const fs::path& executable, const std::string& display,
                       const std::vector<std::pair<std::string, std::string>>& files,
                       const std::vector<std::string>& environment,
                       const std::vector<std::string>& launcher) {
    std::string pattern = (fs::temp_directory_path() / "glintridge-window-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a writable
    // string and afterwards holds the real path.
    if (!mkdtemp(pattern.data())) {
        return;
    }
    folder_ = pattern;
    std::error_code error;
    fs::copy_file(executable, folder_ / executable.filename(), error);
    if (error) {
        return;
    }
    for (const auto& [name, contents] : files) {
        std::ofstream(folder_ / name, std::ios::binary) << contents;
    }
    // This list replaces the inherited environment, so a variable the program needs must be added
    // here or by the caller. HOME leads into the folder to keep per-user files out of the real
    // home.
    std::vector<std::string> env{"DISPLAY=" + display, "HOME=" + folder_.string()};
    env.insert(env.end(), environment.begin(), environment.end());
    // The sanitizer build's settings reach the program as they reach the tests, but for leak
    // checking: the system's GL and D-Bus libraries leak at exit, and the fast unwinder cannot
    // tell their blocks from the program's. The program's own code runs under the leak checker
    // in the headless ui tests.
    for (const char* name : {"PATH", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    // Options are separated by colons and a later one wins, so "a=1" becomes "a=1:detect_leaks=0"
    // and leak checking is off whatever was set before.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan_options ? asan_options + std::string(":") : "") +
                  "detect_leaks=0");
    SpawnActions actions;
    const std::string out = (folder_ / "stdout.txt").string();
    const std::string err = (folder_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Output goes to files and not to pipes: a pipe nobody reads would fill up and block the
    // program.
    posix_spawn_file_actions_addopen(&actions.actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions.actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Taken after the copying and just before the spawn, so times measured from it cover the
    // program's start alone.
    start_ = std::chrono::steady_clock::now();
    // A launcher of {"wine"} gives the command "wine <folder>/<executable>"; an empty one runs the
    // copy directly. With a launcher, pid_ is the process started from the launcher's command.
    std::vector<std::string> args = launcher;
    args.push_back((folder_ / executable.filename()).string());
    pid_ = spawn(args, env, actions);
}

ProgramRun::~ProgramRun() {
    // Once reaped, the pid may belong to another process and must not be signalled.
    if (!reaped_) {
        stop_process(pid_);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

// Gives the exit status once. The result is empty when the program never started, was already
// reaped, ended by a signal, or is still running at the deadline; in the last case it is left
// running and can be waited for again. A timeout of zero still looks once.
std::optional<int> ProgramRun::wait_exit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0 || reaped_) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(10ms);
    }
}

std::string ProgramRun::stderr_text() const { return read_file(folder_ / "stderr.txt"); }

std::chrono::milliseconds ProgramRun::cpu_time() const {
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    // The command name stands in parentheses and may itself contain spaces or parentheses, so the
    // last one is the only sure end. The fields begin two characters further on.
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) {
        return {};
    }
    // Fields after the command name start at field 3 (state); utime and stime are 14 and 15.
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stoll(field);
        } else if (i == 15) {
            stime = std::stoll(field);
        }
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    // Multiplying first keeps the fraction of a second: 37 ticks at 100 a second give 37000 / 100
    // = 370 ms.
    return std::chrono::milliseconds((utime + stime) * 1000 / ticks);
}

std::uint64_t ProgramRun::resident_bytes() const {
    std::istringstream status(read_file("/proc/" + std::to_string(pid_) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // stoull skips the leading blanks and stops before the unit, so "VmRSS:  2048 kB"
            // gives 2048 * 1024 = 2097152 bytes.
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

std::size_t Image::distinct_colors() const {
    // One bit for each of the 2^24 colours: a few milliseconds for a whole window, where a
    // set took tens, and the polls that ask run beside the program being timed.
    std::vector<std::uint64_t> seen(std::size_t{1} << 18);
    std::size_t count = 0;
    for (const Rgb& p : pixels) {
        const std::uint32_t colour = static_cast<std::uint32_t>(p.r) << 16 | p.g << 8 | p.b;
        // The upper 18 bits pick the word and the lower 6 the bit. For {17, 19, 24} the colour is
        // 1119000, which is bit 24 of word 17484.
        std::uint64_t& word = seen[colour >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (colour & 63);
        // Counts a colour at its first sight only, so it must come before the bit is set.
        count += (word & bit) == 0;
        word |= bit;
    }
    return count;
}

bool Image::save_png(const fs::path& path) const {
    // The pixels are passed as raw bytes with a stride of three per pixel, so Rgb has to stay
    // exactly three bytes without padding.
    return stbi_write_png(path.string().c_str(), width, height, 3, pixels.data(), width * 3) != 0;
}

std::string window_title(Display* x, Window w) {
    std::string title = text_property(x, w, "_NET_WM_NAME", "UTF8_STRING");
    // The UTF-8 property comes first because the older WM_NAME of type STRING cannot hold Hangul.
    return title.empty() ? text_property(x, w, "WM_NAME", "STRING") : title;
}

std::string window_class(Display* x, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(x, w, &hint)) {
        return {};
    }
    std::string name = hint.res_class ? hint.res_class : "";
    // Xlib allocated both strings, so both are freed although one alone is used.
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
}

// Looks at the root's direct children, where top-level windows sit when no window manager
// reparents them. Windows without a title are passed over, so an empty prefix matches any titled
// window; together with except that finds a dialog beside the main window. A zero timeout looks
// once.
std::optional<Window> wait_for_window(Display* x, const std::string& title_prefix,
                                      std::chrono::milliseconds timeout,
                                      std::optional<Window> except) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        std::optional<Window> found;
        if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i) {
                XWindowAttributes attributes{};
                // A child may vanish after XQueryTree listed it; the failed call then skips it. An
                // empty except equals no window.
                if (children[i] == except || !XGetWindowAttributes(x, children[i], &attributes) ||
                    attributes.map_state != IsViewable) {
                    continue;
                }
                const std::string title = window_title(x, children[i]);
                if (!title.empty() && title.rfind(title_prefix, 0) == 0) {
                    found = children[i];
                }
            }
            XFree(children);
        }
        if (found || std::chrono::steady_clock::now() >= deadline) {
            return found;
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::pair<int, int> window_size(Display* x, Window w) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x, w, &attributes)) {
        // A window that is gone has size zero, which grab takes as nothing to read.
        return {0, 0};
    }
    return {attributes.width, attributes.height};
}

std::optional<Image> grab(Display* x, Window w) {
    const auto [width, height] = window_size(x, w);
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    const int errors = g_x_errors;
    // The request fails if the window is unmapped, has shrunk since its size was read, or reaches
    // past the screen, so the virtual screen must have room for the whole window.
    XImage* image = XGetImage(x, w, 0, 0, width, height, AllPlanes, ZPixmap);
    XSync(x, False);
    if (!image || g_x_errors != errors) {
        if (image) {
            XDestroyImage(image);
        }
        return std::nullopt;
    }
    // Shifts the mask down to bit 0 and stretches the value to 0..255. With mask 0xF800 the shift
    // is 11 and the mask becomes 31, so 31 gives 255 and 16 gives 131. An empty mask gives 0, the
    // divisor of 1 avoiding a division by zero.
    auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<std::uint8_t>(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
    };
    Image out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    // The usual 24-bit visual is read straight from the buffer: XGetPixel for every pixel
    // costs tens of milliseconds a window, taken from the program being timed.
    if (image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
        image->green_mask == 0xFF00 && image->blue_mask == 0xFF &&
        (image->byte_order == LSBFirst) == (std::endian::native == std::endian::little)) {
        for (int y = 0; y < height; ++y) {
            // Rows lie bytes_per_line apart, which may be more than four bytes per pixel times the
            // width.
            const char* row = image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line;
            for (int px = 0; px < width; ++px) {
                std::uint32_t pixel = 0;
                // The copy avoids an unaligned read from a char buffer. Image and host share the
                // byte order here, so 0x111318 splits by shifts into {17, 19, 24}, and the unused
                // top byte falls away in the casts.
                std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(px) * 4, 4);
                out.pixels[static_cast<std::size_t>(y) * width + px] = {
                    static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                    static_cast<std::uint8_t>(pixel)};
            }
        }
        XDestroyImage(image);
        return out;
    }
    // Any other layout goes through XGetPixel, which deals with byte order and pixel size itself.
    for (int y = 0; y < height; ++y) {
        for (int px = 0; px < width; ++px) {
            const unsigned long pixel = XGetPixel(image, px, y);
            out.pixels[static_cast<std::size_t>(y) * width + px] = {
                channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                channel(pixel, image->blue_mask)};
        }
    }
    XDestroyImage(image);
    return out;
}

// Returns the last picture even when ready never accepted one, so that a failing test can save
// what was on screen; met tells the two cases apart and must not be null. The result is empty only
// if no grab succeeded.
std::optional<Image> wait_for_image(Display* x, Window w, std::chrono::milliseconds timeout,
                                    const std::function<bool(const Image&)>& ready, bool* met,
                                    std::chrono::steady_clock::time_point* grabbed_at) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<Image> last;
    *met = false;
    for (;;) {
        // Taken before the grab, so the reported time leaves out the cost of reading and checking
        // the picture.
        const auto now = std::chrono::steady_clock::now();
        if (auto image = grab(x, w)) {
            last = std::move(image);
            if (ready(*last)) {
                *met = true;
                if (grabbed_at) {
                    *grabbed_at = now;
                }
                return last;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return last;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// Only sends the request, so callers poll for the size that results. Without the flush it could
// sit in Xlib's buffer while they sleep.
void request_size(Display* x, Window w, int width, int height) {
    XResizeWindow(x, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(x);
}

// Sends the message a window manager sends for the close button, so the program can save its files
// and exit by itself, which destroying the window would not allow.
void request_close(Display* x, Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(x, w, False, NoEventMask, &event);
    XFlush(x);
}

}  // namespace glintridge::window_testing
