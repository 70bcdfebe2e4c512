/*
 * Computes cursor positions for items on a row: place() advances from the left, place_right()
 * works inwards from the right edge, and end() reserves the whole area once the items are drawn.
 */
#include "ui/row_layout.h"

#include <algorithm>
#include <cmath>

namespace glintridge {

RowLayout::RowLayout(float height, bool wrap)
    : origin_(ImGui::GetCursorScreenPos()),
      height_(height),
      wrap_(wrap),
      right_edge_(origin_.x + ImGui::GetContentRegionAvail().x),
      right_used_(right_edge_),
      x_(origin_.x),
      top_(origin_.y) {}

void RowLayout::place(ImVec2 size, float gap) {
    if (!first_) {
        // An item ending exactly on the edge stays: with the edge at 200, `x_` at 150 and a gap of
        // 10, a width of 40 fits and 41 wraps.
        if (wrap_ && x_ + gap + size.x > right_edge_) {
            top_ += height_ + ImGui::GetStyle().ItemSpacing.y;
            x_ = origin_.x;
        } else {
            x_ += gap;
        }
    }
    first_ = false;
    ImGui::SetCursorScreenPos(ImVec2(x_, std::round(top_ + (height_ - size.y) / 2)));
    x_ += size.x;
}

void RowLayout::place_right(ImVec2 size, float gap) {
    // Equal edges mean nothing is right-aligned yet, so the first such item gets no gap.
    if (right_used_ < right_edge_) {
        right_used_ -= gap;
    }
    right_used_ -= size.x;
    ImGui::SetCursorScreenPos(ImVec2(right_used_, std::round(top_ + (height_ - size.y) / 2)));
}

float RowLayout::remaining(float gap) const {
    const float start = first_ ? x_ : x_ + gap;
    return std::max(0.0f, right_used_ - start);
}

void RowLayout::end() {
    // Restarts at the origin so the dummy spans wrapped rows too: two rows of 20 with a spacing of
    // 4 give a height of 44.
    ImGui::SetCursorScreenPos(ImVec2(origin_.x, origin_.y));
    ImGui::Dummy(ImVec2(0, top_ + height_ - origin_.y));
}

float row_gap(float px) {
    return ImGui::GetStyle().ItemSpacing.x + px;
}

}  // namespace glintridge
