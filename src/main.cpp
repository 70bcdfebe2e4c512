// Entry point: the window, its OpenGL context and the frame loop.
#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/layout_export.h"
#include "app/page_rehearsal.h"
#include "support/app_info.h"
#include "support/files.h"
#include "support/icon.h"
#include "ui/fonts.h"
#include "ui/input.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

using namespace glintridge;

constexpr int kInitialWidth = 1080;
constexpr int kInitialHeight = 780;
constexpr int kMinWidth = 860;
constexpr int kMinHeight = 600;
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
    bool ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) == 0;
    ~SdlSession() { SDL_Quit(); }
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
struct ImGuiSession {
    ImGuiSession() { ImGui::CreateContext(); }
    ~ImGuiSession() { ImGui::DestroyContext(); }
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

// The minimum size is a hint to the window manager; without one (or with one that ignores
// hints) the window could still shrink below it, so the window grows itself back.
void keep_minimum_size(SDL_Window* window, int width, int height) {
    if (width < kMinWidth || height < kMinHeight) {
        SDL_SetWindowSize(window, std::max(width, kMinWidth), std::max(height, kMinHeight));
    }
}

// Called from another thread when something is ready to be shown: the loop draws a frame.
void wake_frame_loop() {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
}

std::string sdl_error(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

void upload_fonts(ImGuiIO& io) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    // The texture lives on the GPU now; the CPU copy is only needed for the next rebuild,
    // which makes its own.
    io.Fonts->ClearTexData();
}

// A frame of the first page drawn with nothing on screen: it names the sizes and characters
// the page draws, so that their atlas can be built while the window is being created.
void look_ahead(AppState& state, ImGuiIO& io) {
    io.DisplaySize = ImVec2(static_cast<float>(kInitialWidth), static_cast<float>(kInitialHeight));
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    state.repaint_within_ms = -1;
    update(state);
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

// Runs the window until it is closed. Returns the reason when it could not start. With a
// layout file, every frame that reaches the screen leaves where it drew its controls there.
std::optional<std::string> run_window(std::optional<LayoutFile> layout) {
    prepare_fonts();
    IMGUI_CHECKVERSION();
    ImGuiSession imgui;
    ImGuiIO& io = ImGui::GetIO();
    AppState state = create_app_state(io, app_data_folder(), HistoryStart::Held);
    look_ahead(state, io);
    build_fonts_in_background();

    // Windows: the window is sized in logical pixels and drawn at its monitor's scale, which
    // follows it from monitor to monitor (the manifest makes the process per-monitor aware).
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "1");
    SdlSession sdl;
    if (!sdl.ok) {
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

    const std::string title = std::string(APP_NAME) + " v" + APP_VERSION;
    std::unique_ptr<SDL_Window, WindowCloser> window(SDL_CreateWindow(
        title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kInitialWidth,
        kInitialHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!window) {
        return sdl_error("SDL_CreateWindow");
    }
    SDL_SetWindowMinimumSize(window.get(), kMinWidth, kMinHeight);
    auto icon = build_window_icon();
    std::unique_ptr<SDL_Surface, SurfaceCloser> icon_surface(SDL_CreateRGBSurfaceWithFormatFrom(
        icon.data(), 64, 64, 32, 64 * 4, SDL_PIXELFORMAT_RGBA32));
    if (icon_surface) {
        SDL_SetWindowIcon(window.get(), icon_surface.get());
    }

    GlContext gl;
    gl.context = SDL_GL_CreateContext(window.get());
    if (!gl.context) {
        return sdl_error("SDL_GL_CreateContext");
    }
    SDL_GL_MakeCurrent(window.get(), gl.context);
    SDL_GL_SetSwapInterval(1);  // may fail (no vsync under a virtual X server); harmless

    BackendSession backends;
    backends.sdl = ImGui_ImplSDL2_InitForOpenGL(window.get(), gl.context);
    backends.gl = backends.sdl && ImGui_ImplOpenGL3_Init("#version 130");
    if (!backends.gl) {
        return std::string("the OpenGL renderer could not start");
    }
    // The loop translates input itself; ImGui's own IME hook would fight SDL's.
    io.ImeSetInputScreenPosFn = nullptr;
    set_key_map(io);

    if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) {
        return std::string("the OpenGL renderer could not create its objects");
    }
    set_font_scale(display_scale(window.get()));
    refresh_fonts(io);
    upload_fonts(io);
    set_item_recording(layout.has_value());

    std::deque<SDL_Event> held;  // events that wait for the next frame
    std::vector<WindowBox> geometry;
    int settle = kSettleFrames;
    bool done = false;
    bool shown = false;  // a frame has reached the screen
    Uint32 frame_started = SDL_GetTicks();
    while (!done) {
        bool got_event = false;
        auto take = [&](const SDL_Event& event) {
            got_event = true;
            if (event.type == SDL_QUIT ||
                (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
                 event.window.windowID == SDL_GetWindowID(window.get()))) {
                done = true;
            }
            if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                keep_minimum_size(window.get(), event.window.data1, event.window.data2);
            }
            return process_event(state.input, event, SDL_GetTicks());
        };

        // Once a frame is shown, missing glyphs never keep the loop awake: the build that
        // brings them wakes it when done.
        if (settle == 0 && held.empty() && (shown || !fonts_need_refresh())) {
            // Nothing to draw until something happens: sleep in the event queue. A running
            // download asks for its repaint; a focused field wakes up for its caret blink.
            // A repaint is asked for within so many milliseconds of the frame's start, so the
            // time the frame took is already spent.
            int timeout = state.repaint_within_ms;
            if (timeout >= 0) {
                const auto spent = static_cast<int>(SDL_GetTicks() - frame_started);
                timeout = std::max(0, timeout - spent);
            }
            const int blink = ms_until_caret_blink();
            if (blink >= 0) {
                timeout = timeout < 0 ? blink : std::min(timeout, blink);
            }
            SDL_Event event;
            const int got = timeout < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout);
            if (got && !take(event)) {
                held.push_back(event);
            }
        }
        // Held events go first; stop taking new ones as soon as one must wait a frame.
        std::deque<SDL_Event> pending;
        pending.swap(held);
        while (!pending.empty() && held.empty()) {
            if (!take(pending.front())) {
                held.push_back(pending.front());
            }
            pending.pop_front();
        }
        held.insert(held.end(), pending.begin(), pending.end());
        SDL_Event event;
        while (held.empty() && SDL_PollEvent(&event)) {
            if (!take(event)) {
                held.push_back(event);
            }
        }
        if (done) {
            break;
        }

        // Until a frame is on screen the atlas is built before the frame that needs it; from
        // then on a build runs beside the frames and is swapped in when done.
        set_font_scale(display_scale(window.get()));
        if (shown ? take_built_fonts(io) : refresh_fonts(io)) {
            upload_fonts(io);
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        apply_input(state.input, io);
        ImGui::NewFrame();
        clear_recorded_items();
        state.repaint_within_ms = -1;
        frame_started = SDL_GetTicks();
        update(state);
        if (state.wants_attention) {
            state.wants_attention = false;
            if ((SDL_GetWindowFlags(window.get()) & SDL_WINDOW_INPUT_FOCUS) == 0) {
                SDL_FlashWindow(window.get(), SDL_FLASH_UNTIL_FOCUSED);
            }
        }
        ImGui::Render();
        if (fonts_need_refresh()) {
            if (!shown) {
                // The first frame used characters or sizes the atlas lacks: its clicks and
                // keys are handled, but it is drawn again, after the rebuild, before anything
                // reaches the screen.
                settle = got_event ? kSettleFrames : std::max(settle, 1);
                continue;
            }
            // Shown as it is, with the missing-glyph mark for a frame or two, rather than
            // holding the window still while the atlas is rebuilt.
            build_fonts_in_background(wake_frame_loop);
        }

        const ImVec4 clear = to_vec4(palette(state.config.settings.dark_mode).page_bg);
        glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
                   static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
        glClearColor(clear.x, clear.y, clear.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        snap_glyphs_to_pixels(ImGui::GetDrawData(), io.DisplayFramebufferScale,
                              io.Fonts->TexUvWhitePixel);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(window.get());
        if (layout) {
            layout->write(layout_text(recorded_items()));
        }
        if (!shown) {
            shown = true;
            reload_history(state);
            // Every text of the program's own, at each size, and what typing needs, in one
            // build while the first frame is on screen: no page, window or run state ever shows
            // a missing glyph. Only outside text (keywords, names, server lines) comes later.
            rehearse_pages(state);
            add_typing_glyphs();
            if (refresh_fonts(io)) {
                upload_fonts(io);
            }
        }

        settle = got_event ? kSettleFrames : std::max(0, settle - 1);
        if (std::vector<WindowBox> now = window_geometry(); now != geometry) {
            geometry = std::move(now);
            settle = std::max(settle, 1);
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine line =
        parse_command_line(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (!line.error.empty()) {
        std::fprintf(stderr, "glintridge: %s\n%s", line.error.c_str(), usage_text().c_str());
        return 2;
    }
    if (line.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    std::optional<LayoutFile> layout;
    if (line.layout_file) {
        layout.emplace(path_from_utf8(*line.layout_file));
    }
    const auto error = run_window(std::move(layout));
    if (error) {
        std::fprintf(stderr, "Error: %s\n", error->c_str());
    }
    // A download may still be running on its own thread, which nobody waits for. The usual
    // exit would run the libraries' exit handlers (OpenSSL's cleanup among them) while that
    // thread is still using them, and crash now and then; the window is already gone, and every
    // file is saved whole or not at all, so the process ends here without them.
    std::fflush(nullptr);
    std::_Exit(error ? 1 : 0);
}
