#pragma once

#include <imgui.h>

namespace glintridge {

// Lays items out left to right on a row of a known height, each centred vertically on it. The
// caller tells the size of the next item before drawing it; with wrapping on, an item that
// would pass the right edge starts a new row below. The first item of a row sits at the left.
class RowLayout {
  public:
    explicit RowLayout(float height, bool wrap = false);

    // Moves the cursor to where an item of `size` goes, `gap` pixels after the previous one.
    void place(ImVec2 size, float gap);
    // Places an item flush with the right edge of the row, `gap` pixels left of the previous
    // right-aligned item.
    void place_right(ImVec2 size, float gap);
    // Width still free between the last left item (plus `gap`) and the right-aligned items.
    float remaining(float gap) const;
    // Moves the cursor below the row, as one item of the rows' full size.
    void end();

  private:
    ImVec2 origin_;
    float height_;
    bool wrap_;
    float right_edge_;
    float right_used_;
    float x_;
    float top_;
    bool first_ = true;
};

// The horizontal item spacing plus `px`: the gap of an explicit space between two row items.
float row_gap(float px = 0);

}  // namespace glintridge
