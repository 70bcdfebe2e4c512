#include "app/layout_export.h"

#include <fstream>
#include <string_view>
#include <system_error>

#include <imgui_internal.h>
#include <nlohmann/json.hpp>

namespace glintridge {

namespace {

nlohmann::json rect_json(ImVec2 min, ImVec2 max) {
    return nlohmann::json::array({min.x, min.y, max.x, max.y});
}

std::string_view window_id(std::string_view name) {
    const auto hashes = name.find("###");
    return hashes == std::string_view::npos ? name : name.substr(hashes + 3);
}

}  // namespace

std::string layout_text(const RecordedItems& items) {
    const ImGuiContext& context = *ImGui::GetCurrentContext();
    nlohmann::json windows = nlohmann::json::object();
    for (const ImGuiWindow* window : context.Windows) {
        // A window sized to its content stays hidden on its first frame, while it measures it.
        if (!window->Active || window->Hidden || window->IsFallbackWindow ||
            (window->Flags & ImGuiWindowFlags_ChildWindow) != 0) {
            continue;
        }
        const ImVec2 max(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
        windows[std::string(window_id(window->Name))] = rect_json(window->Pos, max);
    }
    nlohmann::json recorded = nlohmann::json::object();
    for (const auto& [label, rect] : items) {
        recorded[label] = rect_json(rect.Min, rect.Max);
    }
    const nlohmann::json layout = {
        {"size", {context.IO.DisplaySize.x, context.IO.DisplaySize.y}},
        {"windows", std::move(windows)},
        {"items", std::move(recorded)},
    };
    // A label is the program's own text or a keyword, which is checked UTF-8; should one not
    // be, it is written repaired rather than not at all.
    return layout.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

LayoutFile::LayoutFile(std::filesystem::path path) : path_(std::move(path)) {}

void LayoutFile::write(const std::string& text) {
    if (text == written_) {
        return;
    }
    std::filesystem::path temp = path_;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return;
        }
    }
    std::error_code error;
    std::filesystem::rename(temp, path_, error);
    if (error) {
        std::filesystem::remove(temp, error);
        return;
    }
    written_ = text;
}

}  // namespace glintridge
