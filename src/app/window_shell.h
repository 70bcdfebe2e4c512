#pragma once

#include <optional>
#include <string>

#include <imgui.h>

#include "app/layout_export.h"
#include "pages/help_page.h"
#include "ui/input.h"

namespace glintridge {

// What a frame asks of the shell once it is drawn.
struct FrameWishes {
    // The next frame within so many milliseconds of this one's start, even when no event comes;
    // negative: only when something happens.
    int repaint_within_ms = -1;
    // Flash the window in the task bar, when it does not have the focus.
    bool attention = false;
    // After a close the program declined at first: it may close now, and the loop ends.
    bool close = false;
    // The colour behind everything drawn.
    ImVec4 background{0, 0, 0, 1};
};

// The program a WindowShell shows: the shell keeps the window, its events and its frames; the
// program draws each frame and says what it needs next.
class FrameHooks {
  public:
    virtual ~FrameHooks() = default;
    // Where the window's keyboard, mouse and input-method events go.
    virtual InputState& input() = 0;
    // Draws one frame, between the toolkit's NewFrame and Render.
    virtual FrameWishes draw() = 0;
    // The first frame has reached the screen.
    virtual void first_frame_shown() = 0;
    // The user closed the window. True: the loop ends now; false: frames go on until one of
    // them wishes to close.
    virtual bool close_requested() = 0;
    // A frame is drawn, not yet shown: its pixels are in the back buffer.
    virtual void frame_rendered() {}
};

// The window: its title, first and least size, and the layout file of the tests that drive it
// from outside. The defaults are the program's window.
struct WindowOptions {
    std::string title = program_title();  // "GlintRidge v2.3.0"
    int width = 1080;
    int height = 780;
    int min_width = 860;
    int min_height = 600;
    // With a layout file, every frame that reaches the screen leaves where it drew its controls
    // there.
    std::optional<LayoutFile> layout;
};

// The window of the program: SDL, its OpenGL context, the toolkit's back ends, the font atlas
// on the graphics card, the idle and repaint policy, and the frame loop. Frames come on events
// and on the repaints the program asks for; between them the loop sleeps.
class WindowShell {
  public:
    // Creates the toolkit's context, which the program's state needs before the window opens.
    explicit WindowShell(WindowOptions options);
    ~WindowShell();
    WindowShell(const WindowShell&) = delete;
    WindowShell& operator=(const WindowShell&) = delete;

    // Opens the window and runs frames through `hooks` until it closes. The reason when it
    // could not start.
    std::optional<std::string> run(FrameHooks& hooks);

  private:
    WindowOptions options_;
};

}  // namespace glintridge
