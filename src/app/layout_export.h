#pragma once

#include <filesystem>
#include <string>

#include "ui/widgets.h"

namespace glintridge {

// Where the window drew its controls, for tests that drive the real window from outside and
// find each control by what the program drew where (glintridge --layout-file FILE).
//
// The text is one JSON object: "size" the display's [width, height], "windows" every top-level
// window shown, by name (for "title###id" the id), and "items" every recorded item by label
// (widgets.h, record_item), each as [left, top, right, bottom] in the window's logical pixels.
// Read from the frame just drawn: the toolkit's current context and the items recorded in it.
std::string layout_text(const RecordedItems& items);

// The layout file. Each write that brings a text other than the last one written replaces the
// file whole: a temporary file beside it ("<name>.tmp") is renamed over it, so a reader never
// sees half of it. A write that fails leaves the file as it was and is tried again with the
// next text. Nothing is flushed to the disk: the file is for a reader running now.
class LayoutFile {
  public:
    explicit LayoutFile(std::filesystem::path path);
    void write(const std::string& text);

  private:
    std::filesystem::path path_;
    std::string written_;
};

}  // namespace glintridge
