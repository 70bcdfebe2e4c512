#include "app/window_shell.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui_internal.h>

#include "support/app_info.h"
#include "support/icon.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

namespace glintridge {

namespace {

// ImGui settles a change over two frames (hover and activation show one frame late), so every
// event is followed by that many frames before the loop sleeps again.
constexpr int kSettleFrames = 2;

// Where and how large every window shown this frame is. A window sized to its content takes
// the size its content had in the frame before, so a frame that changes this list needs one
// more frame before the picture is right, even when no event asked for it (a run ending
// opens the completion window with no input at all).
struct WindowBox {
    ImGuiID id;
    float x, y, width, height;
    bool operator==(const WindowBox&) const = default;
};

std::vector<WindowBox> window_geometry() {
    std::vector<WindowBox> geometry;
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (window->Active) {
            geometry.push_back({window->ID, window->Pos.x, window->Pos.y, window->SizeFull.x,
                                window->SizeFull.y});
        }
    }
    return geometry;
}

struct SdlSession {
    bool ok = false;
    ~SdlSession() {
        if (ok) {
            SDL_Quit();
        }
    }
};
struct WindowCloser {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct GlContext {
    SDL_GLContext context = nullptr;
    ~GlContext() {
        if (context) {
            SDL_GL_DeleteContext(context);
        }
    }
};
struct SurfaceCloser {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
struct BackendSession {
    bool sdl = false;
    bool gl = false;
    ~BackendSession() {
        if (gl) {
            ImGui_ImplOpenGL3_Shutdown();
        }
        if (sdl) {
            ImGui_ImplSDL2_Shutdown();
        }
    }
};

// Everything the open window holds, let go in the reverse order.
struct OpenWindow {
    SdlSession sdl;
    std::unique_ptr<SDL_Window, WindowCloser> window;
    GlContext gl;
    BackendSession backends;
};

std::string sdl_error(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

// Called from another thread when something is ready to be shown: the loop draws a frame.
void wake_frame_loop() {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
}

void upload_fonts(ImGuiIO& io) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    // The texture lives on the GPU now; the CPU copy is only needed for the next rebuild,
    // which makes its own.
    io.Fonts->ClearTexData();
}

// A frame of the first page drawn with nothing on screen: it names the sizes and characters
// the page draws, so that their atlas can be built while the window is being created.
void look_ahead(FrameHooks& hooks, const WindowOptions& options, ImGuiIO& io) {
    io.DisplaySize = ImVec2(static_cast<float>(options.width), static_cast<float>(options.height));
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    hooks.draw();
    ImGui::Render();
}

// Screen pixels per logical pixel. On Windows SDL sizes the window in logical pixels and draws
// at the monitor's scale (1.5 at 150 %); on X11 the two are the same.
float display_scale(SDL_Window* window) {
    int width = 0;
    int height = 0;
    int pixels_wide = 0;
    int pixels_high = 0;
    SDL_GetWindowSize(window, &width, &height);
    SDL_GL_GetDrawableSize(window, &pixels_wide, &pixels_high);
    return width > 0 && pixels_wide > 0 ? static_cast<float>(pixels_wide) / width : 1.0f;
}

// At a fractional scale a glyph's quad can start half a screen pixel off the grid, where the
// texture's linear filter would blur it. Every textured vertex (glyphs, emoji and the baked
// lines; everything else samples the atlas' white pixel) moves to the nearest screen pixel.
void snap_glyphs_to_pixels(ImDrawData* data, ImVec2 scale, ImVec2 white) {
    if (scale.x == std::floor(scale.x) && scale.y == std::floor(scale.y)) {
        return;
    }
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
            if (v.uv.x != white.x || v.uv.y != white.y) {
                v.pos.x = std::floor(v.pos.x * scale.x + 0.5f) / scale.x;
                v.pos.y = std::floor(v.pos.y * scale.y + 0.5f) / scale.y;
            }
        }
    }
}

void set_window_icon(SDL_Window* window) {
    auto icon = build_window_icon();
    std::unique_ptr<SDL_Surface, SurfaceCloser> surface(SDL_CreateRGBSurfaceWithFormatFrom(
        icon.data(), kWindowIconSize, kWindowIconSize, 32, kWindowIconSize * 4,
        SDL_PIXELFORMAT_RGBA32));
    if (surface) {
        SDL_SetWindowIcon(window, surface.get());
    }
}

// SDL, the window and its OpenGL 3 context. The reason when one of them cannot be had.
std::optional<std::string> open_window(OpenWindow& open, const WindowOptions& options) {
    // Windows: the window is sized in logical pixels and drawn at its monitor's scale, which
    // follows it from monitor to monitor (the manifest makes the process per-monitor aware).
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "1");
    open.sdl.ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) == 0;
    if (!open.sdl.ok) {
        return sdl_error("SDL_Init");
    }
    // Without a display SDL falls back to drivers that draw nowhere; the program would then run
    // unseen and never end.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (driver == "offscreen" || driver == "dummy" || driver == "evdev") {
        return "no display to open the window on (SDL video driver " + driver + ")";
    }
    SDL_SetHint(SDL_HINT_APP_NAME, APP_NAME);
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);

    open.window.reset(SDL_CreateWindow(
        options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, options.width,
        options.height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!open.window) {
        return sdl_error("SDL_CreateWindow");
    }
    SDL_SetWindowMinimumSize(open.window.get(), options.min_width, options.min_height);
    set_window_icon(open.window.get());

    open.gl.context = SDL_GL_CreateContext(open.window.get());
    if (!open.gl.context) {
        return sdl_error("SDL_GL_CreateContext");
    }
    SDL_GL_MakeCurrent(open.window.get(), open.gl.context);
    SDL_GL_SetSwapInterval(1);  // may fail (no vsync under a virtual X server); harmless
    return std::nullopt;
}

// The toolkit's SDL and OpenGL back ends and the first atlas on the graphics card.
std::optional<std::string> start_renderer(OpenWindow& open, ImGuiIO& io) {
    open.backends.sdl = ImGui_ImplSDL2_InitForOpenGL(open.window.get(), open.gl.context);
    open.backends.gl = open.backends.sdl && ImGui_ImplOpenGL3_Init("#version 130");
    if (!open.backends.gl) {
        return std::string("the OpenGL renderer could not start");
    }
    // The loop translates input itself; ImGui's own IME hook would fight SDL's.
    io.ImeSetInputScreenPosFn = nullptr;
    set_key_map(io);
    if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) {
        return std::string("the OpenGL renderer could not create its objects");
    }
    set_font_scale(display_scale(open.window.get()));
    refresh_fonts(io);
    upload_fonts(io);
    return std::nullopt;
}

// The frames of an open window, until it closes.
class FrameLoop {
  public:
    FrameLoop(SDL_Window* window, FrameHooks& hooks, const WindowOptions& options,
              std::optional<LayoutFile>& layout)
        : window_(window), hooks_(hooks), options_(options), layout_(layout) {}

    void run() {
        while (!done_) {
            got_event_ = false;
            if (settle_ == 0 && held_.empty() && (shown_ || !fonts_need_refresh())) {
                wait_for_event();
            }
            take_events();
            if (done_) {
                break;
            }
            if (!draw_frame()) {
                continue;
            }
            show_frame();
            settle_ = got_event_ ? kSettleFrames : std::max(0, settle_ - 1);
            if (std::vector<WindowBox> now = window_geometry(); now != geometry_) {
                geometry_ = std::move(now);
                settle_ = std::max(settle_, 1);
            }
        }
    }

  private:
    // One event for the window and the program. False when it has to wait for the next frame.
    bool take(const SDL_Event& event) {
        got_event_ = true;
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
             event.window.windowID == SDL_GetWindowID(window_))) {
            done_ = done_ || hooks_.close_requested();
        }
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            keep_minimum_size(event.window.data1, event.window.data2);
        }
        return process_event(hooks_.input(), event, SDL_GetTicks());
    }

    // The minimum size is a hint to the window manager; without one (or with one that ignores
    // hints) the window could still shrink below it, so the window grows itself back.
    void keep_minimum_size(int width, int height) {
        if (width < options_.min_width || height < options_.min_height) {
            SDL_SetWindowSize(window_, std::max(width, options_.min_width),
                              std::max(height, options_.min_height));
        }
    }

    // Nothing to draw until something happens: sleep in the event queue. A running download
    // asks for its repaint; a focused field wakes up for its caret blink. A repaint is asked
    // for within so many milliseconds of the frame's start, so the time the frame took is
    // already spent.
    void wait_for_event() {
        int timeout = wishes_.repaint_within_ms;
        if (timeout >= 0) {
            const auto spent = static_cast<int>(SDL_GetTicks() - frame_started_);
            timeout = std::max(0, timeout - spent);
        }
        const int blink = ms_until_caret_blink();
        if (blink >= 0) {
            timeout = timeout < 0 ? blink : std::min(timeout, blink);
        }
        SDL_Event event;
        const int got = timeout < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout);
        if (got && !take(event)) {
            held_.push_back(event);
        }
    }

    // Held events go first; new ones are taken until one must wait a frame.
    void take_events() {
        std::deque<SDL_Event> pending;
        pending.swap(held_);
        while (!pending.empty() && held_.empty()) {
            if (!take(pending.front())) {
                held_.push_back(pending.front());
            }
            pending.pop_front();
        }
        held_.insert(held_.end(), pending.begin(), pending.end());
        SDL_Event event;
        while (held_.empty() && SDL_PollEvent(&event)) {
            if (!take(event)) {
                held_.push_back(event);
            }
        }
    }

    // Draws the program's frame. False when it must be drawn again before it may be shown.
    bool draw_frame() {
        ImGuiIO& io = ImGui::GetIO();
        // Until a frame is on screen the atlas is built before the frame that needs it; from
        // then on a build runs beside the frames and is swapped in when done.
        set_font_scale(display_scale(window_));
        if (shown_ ? take_built_fonts(io) : refresh_fonts(io)) {
            upload_fonts(io);
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        apply_input(hooks_.input(), io);
        ImGui::NewFrame();
        clear_recorded_items();
        frame_started_ = SDL_GetTicks();
        wishes_ = hooks_.draw();
        done_ = wishes_.close;
        if (wishes_.attention && (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) == 0) {
            SDL_FlashWindow(window_, SDL_FLASH_UNTIL_FOCUSED);
        }
        ImGui::Render();
        if (fonts_need_refresh()) {
            if (!shown_) {
                // The first frame used characters or sizes the atlas lacks: its clicks and
                // keys are handled, but it is drawn again, after the rebuild, before anything
                // reaches the screen.
                settle_ = got_event_ ? kSettleFrames : std::max(settle_, 1);
                return false;
            }
            // Shown as it is, with the missing-glyph mark for a frame or two, rather than
            // holding the window still while the atlas is rebuilt.
            build_fonts_in_background(wake_frame_loop);
        }
        return true;
    }

    void show_frame() {
        ImGuiIO& io = ImGui::GetIO();
        const ImVec4 clear = wishes_.background;
        glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
                   static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
        glClearColor(clear.x, clear.y, clear.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        snap_glyphs_to_pixels(ImGui::GetDrawData(), io.DisplayFramebufferScale,
                              io.Fonts->TexUvWhitePixel);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        hooks_.frame_rendered();
        SDL_GL_SwapWindow(window_);
        if (layout_) {
            layout_->write(layout_text(recorded_items()));
        }
        if (!shown_) {
            shown_ = true;
            hooks_.first_frame_shown();
            // What the program added to the fonts for the pages to come, in one build while
            // the first frame is on screen.
            if (refresh_fonts(io)) {
                upload_fonts(io);
            }
        }
    }

    SDL_Window* window_;
    FrameHooks& hooks_;
    const WindowOptions& options_;
    std::optional<LayoutFile>& layout_;
    std::deque<SDL_Event> held_;  // events that wait for the next frame
    std::vector<WindowBox> geometry_;
    FrameWishes wishes_;  // of the last frame drawn
    int settle_ = kSettleFrames;
    bool done_ = false;
    bool shown_ = false;  // a frame has reached the screen
    bool got_event_ = false;
    Uint32 frame_started_ = SDL_GetTicks();
};

}  // namespace

WindowShell::WindowShell(WindowOptions options) : options_(std::move(options)) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
}

WindowShell::~WindowShell() { ImGui::DestroyContext(); }

std::optional<std::string> WindowShell::run(FrameHooks& hooks) {
    ImGuiIO& io = ImGui::GetIO();
    look_ahead(hooks, options_, io);
    build_fonts_in_background();
    OpenWindow open;
    if (auto failure = open_window(open, options_)) {
        return failure;
    }
    if (auto failure = start_renderer(open, io)) {
        return failure;
    }
    set_item_recording(options_.layout.has_value());
    FrameLoop(open.window.get(), hooks, options_, options_.layout).run();
    return std::nullopt;
}

}  // namespace glintridge
