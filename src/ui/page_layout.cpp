/*
 * Adds layout helpers on top of ImGui and the shared widgets. WidthLimit narrows the current
 * window's right edge for a scope, and wrapped_text_size measures what wrapped_label draws with
 * the same font and wrap width. The label and tooltip helpers rely on ImGui's last item, so their
 * hover checks and recording must follow the item they concern.
 */
#include "ui/page_layout.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "ui/fonts.h"

namespace glintridge {

// A negative `width` counts as zero. The saved edges belong to the window that is current here, so
// the object must end while that window is current again, and nested limits must end innermost
// first.
WidthLimit::WidthLimit(float width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    saved_work_max_x_ = window->WorkRect.Max.x;
    saved_content_max_x_ = window->ContentRegionRect.Max.x;
    const float max_x = ImGui::GetCursorScreenPos().x + std::max(0.0f, width);
    window->WorkRect.Max.x = max_x;
    window->ContentRegionRect.Max.x = max_x;
}

WidthLimit::~WidthLimit() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->WorkRect.Max.x = saved_work_max_x_;
    window->ContentRegionRect.Max.x = saved_content_max_x_;
}

ImVec2 wrapped_text_size(std::string_view text, float size, float wrap_width, bool bold) {
    ImFont* font = ui_font(size, bold);
    const std::string shown = ui_text(text, font);
    if (!font) {
        return ImGui::CalcTextSize(shown.c_str(), nullptr, false, wrap_width);
    }
    const ImVec2 extent = font->CalcTextSizeA(font->FontSize, FLT_MAX, wrap_width, shown.c_str(),
                                              shown.c_str() + shown.size());
    return ImVec2(std::ceil(extent.x), extent.y);
}

void wrapped_label(std::string_view text, float size, Rgba color, float wrap_width, bool bold) {
    ImFont* font = ui_font(size, bold);
    const std::string shown = ui_text(text, font);
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, to_u32(color));
    // ImGui measures the wrap position from the window, not the cursor: with the cursor at 20 and
    // a `wrap_width` of 200, lines break at 220.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_width);
    ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    record_item(text);
}

ButtonStyle save_button_style(const Palette& p) {
    ButtonStyle style;
    style.text_size = 12;
    style.text = p.on_accent;
    style.fill = p.accent;
    // An empty stroke still fills the optional, so button() sees a width of zero and draws no
    // border; left unset, the state's border would be used.
    style.border = Stroke{};
    style.radius = 8;
    style.min_size = ImVec2(70, 32);
    return style;
}

bool link_label(std::string_view text, float size, Rgba color) {
    label(text, size, color);
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        // Centres the line on the item's last pixel row: a bottom of 20.3 gives 19.5.
        const float y = std::round(max.y) - 0.5f;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, y), ImVec2(max.x, y), to_u32(color));
    }
    // True on the press, not on the release.
    return hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

void hover_text_even_if_disabled(std::string_view text) {
    // Noted before it is shown, like hover_text's.
    const std::string shown = ui_text(text, ImGui::GetIO().FontDefault);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        // The "%s" keeps a percent sign in the text from being read as a format.
        ImGui::SetTooltip("%s", shown.c_str());
    }
}

}  // namespace glintridge
