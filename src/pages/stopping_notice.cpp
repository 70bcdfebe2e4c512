/*
 * Draws a borderless box holding one line of text, centred anew on each call from the current
 * display size, and without taking the focus when it appears.
 */
#include "pages/stopping_notice.h"

#include <imgui.h>

#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace glintridge {

void draw_stopping_notice(bool dark) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // Begin reads the padding, so it is pushed beforehand and popped after End.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 16));
    ImGui::Begin("##stopping", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    label(kStoppingText, kBodyTextSize, palette(dark).text_primary, true);
    ImGui::End();
    ImGui::PopStyleVar();
}

}  // namespace glintridge
