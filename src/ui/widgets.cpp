/*
 * Draws the program's text, cards and buttons through ImGui and can note where labelled items
 * landed. Text calls pick a font by size and weight, and the measuring and painting calls use the
 * same choice so that their results match. Cards work as a pair: begin_card pushes a frame on a
 * stack and narrows the window, and end_card pops it and paints the background behind the finished
 * content. Buttons take their look from the installed visuals unless their style overrides it.
 * While recording is on and not held, record_item stores the last item's rectangle by label.
 */
#include "ui/widgets.h"

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "ui/fonts.h"

namespace glintridge {

namespace {

// What begin_card leaves for end_card: the card's geometry, the window edges to restore and the
// split draw list. One exists per open card.
struct CardFrame {
    CardStyle style;
    ImVec2 start;
    float avail = 0;
    float frame_min_x = 0;
    float frame_max_x = 0;
    float saved_work_max_x = 0;
    float saved_content_max_x = 0;
    ImDrawListSplitter splitter;
};

// unique_ptr: ImDrawListSplitter must not be copied (its channels share buffers).
std::vector<std::unique_ptr<CardFrame>> g_cards;

// Recording needs `g_recording` set and `g_held` clear; the two are switched separately.
bool g_recording = false;
bool g_held = false;
RecordedItems g_items;

// Each call needs a matching ImGui::PopFont. A null font is allowed: ImGui then pushes its default
// font.
void push_font(float size, bool bold) {
    ImFont* font = ui_font(size, bold);
    ImGui::PushFont(font);
}

}  // namespace

// Cuts at the first "##", which ImGui uses to add an invisible id: "Save##top" shows as "Save",
// and a label starting with "##" shows nothing.
std::string_view visible_label(std::string_view label) {
    const auto hashes = label.find("##");
    return hashes == std::string_view::npos ? label : label.substr(0, hashes);
}

void add_space(float px) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px); }

void label(std::string_view text, float size, Rgba color, bool bold) {
    push_font(size, bold);
    const std::string shown = ui_text(text);
    ImGui::PushStyleColor(ImGuiCol_Text, to_u32(color));
    ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    record_item(text);
}

void label_wrapped(std::string_view text, float size, Rgba color, bool bold) {
    push_font(size, bold);
    const std::string shown = ui_text(text);
    ImGui::PushStyleColor(ImGuiCol_Text, to_u32(color));
    // Zero means wrapping at the right edge of the window's work area, the edge that begin_card
    // and WidthLimit move, so the text stays inside a card.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    record_item(text);
}

ImVec2 text_extent(std::string_view text, float size, bool bold) {
    ImFont* font = ui_font(size, bold);
    const std::string shown = ui_text(text, font);
    // Without a font of its own the text is measured in ImGui's current font, the one paint_text
    // falls back to in size as well.
    if (!font) {
        return ImGui::CalcTextSize(shown.c_str());
    }
    const ImVec2 extent = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, shown.c_str(),
                                              shown.c_str() + shown.size());
    return ImVec2(std::ceil(extent.x), extent.y);
}

void paint_text(ImDrawList* draw, ImVec2 pos, std::string_view text, float size, Rgba color,
                bool bold) {
    ImFont* font = ui_font(size, bold);
    const std::string shown = ui_text(text, font);
    const float px = font ? font->FontSize : ImGui::GetFontSize();
    // Whole-pixel positions keep the glyphs sharp, also when centring yields a half pixel.
    draw->AddText(font, px, ImVec2(std::round(pos.x), std::round(pos.y)), to_u32(color),
                  shown.c_str(), shown.c_str() + shown.size());
}

void paint_text_centered(ImDrawList* draw, ImVec2 center, std::string_view text, float size,
                         Rgba color, bool bold) {
    const ImVec2 extent = text_extent(text, size, bold);
    paint_text(draw, ImVec2(center.x - extent.x / 2, center.y - extent.y / 2), text, size, color,
               bold);
}

void hover_text(std::string_view text) {
    // Noted with the item, not first when hovered: its glyphs are in the atlas by then.
    const std::string shown = ui_text(text, ImGui::GetIO().FontDefault);
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", shown.c_str());
    }
}

CardStyle standard_card(bool dark) {
    const Palette& p = palette(dark);
    CardStyle style;
    style.fill = p.card_fill;
    style.border = Stroke{1, p.card_border};
    return style;
}

// Needs a matching end_card in the same window. `style` is copied into the frame, so the caller's
// object may go away before the card ends.
void begin_card(const CardStyle& style) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    auto frame = std::make_unique<CardFrame>();
    frame->style = style;
    frame->start = ImGui::GetCursorScreenPos();
    frame->avail = ImGui::GetContentRegionAvail().x;
    // The outer margins lie outside the painted frame: a start at 10, 300 available and margins of
    // 4 on both sides give a frame from 14 to 306.
    frame->frame_min_x = frame->start.x + style.outer_left;
    frame->frame_max_x = frame->start.x + frame->avail - style.outer_right;
    frame->saved_work_max_x = window->WorkRect.Max.x;
    frame->saved_content_max_x = window->ContentRegionRect.Max.x;
    // The card's height is known only after its content, so the content is drawn into channel 1
    // and end_card paints the frame into channel 0, which the merge puts underneath.
    frame->splitter.Split(window->DrawList, 2);
    frame->splitter.SetCurrentChannel(window->DrawList, 1);
    ImGui::SetCursorScreenPos(
        ImVec2(frame->frame_min_x + style.inner_margin.x, frame->start.y + style.inner_margin.y));
    ImGui::BeginGroup();
    // Children ask for the available width: make it the card's inner width.
    const float inner_max_x = frame->frame_max_x - style.inner_margin.z;
    window->WorkRect.Max.x = inner_max_x;
    window->ContentRegionRect.Max.x = inner_max_x;
    g_cards.push_back(std::move(frame));
}

void end_card() {
    // Cards may nest, and the one opened last is closed first; a call without an open card trips
    // the assert.
    IM_ASSERT(!g_cards.empty());
    std::unique_ptr<CardFrame> frame = std::move(g_cards.back());
    g_cards.pop_back();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Closing the group makes it the last item, so GetItemRectMax below returns the bottom of the
    // whole content.
    ImGui::EndGroup();
    window->WorkRect.Max.x = frame->saved_work_max_x;
    window->ContentRegionRect.Max.x = frame->saved_content_max_x;
    const CardStyle& style = frame->style;
    const float content_bottom = ImGui::GetItemRectMax().y;
    const ImVec2 min(frame->frame_min_x, frame->start.y);
    // The content bottom is held at or below the top margin, so an empty card still has both
    // margins: 8 above and 8 below make it at least 16 high.
    const ImVec2 max(frame->frame_max_x,
                     std::max(content_bottom, frame->start.y + style.inner_margin.y) +
                         style.inner_margin.w);
    frame->splitter.SetCurrentChannel(window->DrawList, 0);
    window->DrawList->AddRectFilled(min, max, to_u32(style.fill), style.radius);
    if (style.border && style.border->width > 0) {
        // Strokes sit half a pixel inside so a one-pixel line covers whole pixels.
        const float inset = style.border->width / 2;
        window->DrawList->AddRect(ImVec2(min.x + inset, min.y + inset),
                                  ImVec2(max.x - inset, max.y - inset),
                                  to_u32(style.border->color), style.radius, 0,
                                  style.border->width);
    }
    frame->splitter.Merge(window->DrawList);
    // The layout so far followed the content. Going back to the start and adding a dummy of the
    // full available width, outer margins included, makes the card one item for whatever comes
    // next.
    ImGui::SetCursorScreenPos(frame->start);
    ImGui::Dummy(ImVec2(std::max(0.0f, frame->avail), max.y - min.y));
}

// The larger of the minimum and the padded text wins on each axis. With a minimum of 70 by 32, a
// text of 42 by 13 needs 62 by 23 and gets 70 by 32.
ImVec2 button_size(std::string_view label, const ButtonStyle& style) {
    const ImVec2 extent = text_extent(visible_label(label), style.text_size, style.bold);
    return ImVec2(std::max(style.min_size.x, std::ceil(extent.x) + 2 * kButtonPadding.x),
                  std::max(style.min_size.y, std::ceil(extent.y) + 2 * kButtonPadding.y));
}

bool button(std::string_view label, const ButtonStyle& style) {
    const Visuals& v = current_visuals();
    ImFont* font = ui_font(style.text_size, style.bold);
    const std::string shown = ui_text(visible_label(label), font);
    const float px = font ? font->FontSize : ImGui::GetFontSize();
    const ImVec2 extent = font ? font->CalcTextSizeA(px, FLT_MAX, 0.0f, shown.c_str())
                               : ImGui::CalcTextSize(shown.c_str());
    const ImVec2 size = button_size(label, style);
    // The id keeps the "##" part that the drawn text drops, so buttons with the same visible text
    // can be told apart.
    const std::string id(label);
    if (!style.enabled) {
        // The flag stops ImGui from reacting to the item, yet the item still takes its space and
        // can carry a tooltip through hover_text_even_if_disabled.
        ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
    }
    const bool clicked = ImGui::InvisibleButton(id.c_str(), size) && style.enabled;
    if (!style.enabled) {
        ImGui::PopItemFlag();
    }
    record_item(label);
    const bool hovered = style.enabled && ImGui::IsItemHovered();
    const bool held = style.enabled && ImGui::IsItemActive();
    // The order decides: disabled beats the rest, and held beats hovered, since a pressed button
    // is normally hovered too.
    const WidgetVisuals& state = !style.enabled ? v.noninteractive
                                 : held         ? v.active
                                 : hovered      ? v.hovered
                                                : v.inactive;
    ImVec2 min = ImGui::GetItemRectMin();
    ImVec2 max = ImGui::GetItemRectMax();
    // Expansion enlarges only the painted shape. The item's rectangle, and with it the layout and
    // the clickable area, stays as it was, and the text's centre does not move.
    min.x -= state.expansion;
    min.y -= state.expansion;
    max.x += state.expansion;
    max.y += state.expansion;
    const float radius = style.radius.value_or(state.corner_radius);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Like the theme's ButtonActive: a pressed button takes the state's full fill (accent).
    const Rgba fill = held ? state.fill : state.weak_fill;
    // A fill set in the style applies in every state, so such a button keeps its background when
    // hovered, pressed or disabled.
    draw->AddRectFilled(min, max, to_u32(style.fill.value_or(fill)), radius);
    const Stroke border = style.border.value_or(state.border);
    if (border.width > 0) {
        const float inset = border.width / 2;
        draw->AddRect(ImVec2(min.x + inset, min.y + inset), ImVec2(max.x - inset, max.y - inset),
                      to_u32(border.color), radius, 0, border.width);
    }
    const ImVec2 center((min.x + max.x) / 2, (min.y + max.y) / 2);
    draw->AddText(font, px,
                  ImVec2(std::round(center.x - extent.x / 2), std::round(center.y - extent.y / 2)),
                  to_u32(style.text.value_or(state.foreground.color)), shown.c_str());
    return clicked;
}

bool plain_button(std::string_view label, float text_size, ImVec2 min_size) {
    ButtonStyle style;
    style.text_size = text_size;
    style.min_size = min_size;
    return button(label, style);
}

// Switching either way drops the rectangles gathered so far. A hold is left as it was.
void set_item_recording(bool on) {
    g_recording = on;
    g_items.clear();
}

void clear_recorded_items() { g_items.clear(); }

// A hold only blocks new entries; those already stored stay readable.
void hold_item_recording(bool held) { g_held = held; }

// Must come right after the item, before another one replaces it as ImGui's last item. The key is
// the label as passed, "##" part included, and a repeated label overwrites the earlier rectangle.
void record_item(std::string_view label) {
    if (g_recording && !g_held) {
        g_items.insert_or_assign(std::string(label),
                                 ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    }
}

// The reference is to the live map, so later recording or clearing shows through it.
const RecordedItems& recorded_items() { return g_items; }

// Returns a copy, which stays valid after the map is cleared, or nothing for a label that was not
// recorded.
std::optional<ImRect> recorded_item(std::string_view label) {
    const auto it = g_items.find(label);
    if (it == g_items.end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace glintridge
