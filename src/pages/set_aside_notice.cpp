/*
 * Turns each file the program could not read into a warning card with a close button. The message
 * is composed from the SetAside record, and the drawing function only reports which notice was
 * closed; the list it gets is const, so removing the entry is left to the caller.
 */
#include "pages/set_aside_notice.h"

#include <string>

#include <imgui.h>

#include "support/files.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace glintridge {

namespace {

// One id per notice, so a test can click each.
std::string close_label(std::size_t i) {
    return "닫기##set_aside_" + std::to_string(i);
}

}  // namespace

std::string set_aside_notice_text(const SetAside& set_aside) {
    const std::string name = path_to_utf8(set_aside.file.filename());
    const std::string kept = path_to_utf8(set_aside.moved_to.filename());
    // Every name other than config.json gets the wording for an empty history.
    const std::string start = set_aside.file.filename() == "config.json" ? "기본 설정으로 시작했습니다."
                                                                         : "빈 기록으로 시작했습니다.";
    std::string text = name + "을 읽을 수 없어 " + start + " ";
    // An empty `error` means the move worked, so the new path is shown; otherwise the path of the
    // original file, with the reason.
    if (set_aside.error.empty()) {
        text += "원래 파일은 " + kept + "로 보관했습니다: " + path_to_utf8(set_aside.moved_to);
    } else {
        text += "원래 파일을 " + kept + "로 보관하지 못했습니다 (" + set_aside.error + "): " +
                path_to_utf8(set_aside.file);
    }
    return text;
}

std::optional<std::size_t> draw_set_aside_notices(const std::vector<SetAside>& notices, bool dark) {
    std::optional<std::size_t> closed;
    const Palette& p = palette(dark);
    for (std::size_t i = 0; i < notices.size(); ++i) {
        CardStyle style = standard_card(dark);
        style.border = Stroke{1, p.warning};
        begin_card(style);
        label_wrapped(set_aside_notice_text(notices[i]), kBodyTextSize, p.text_primary);
        if (plain_button(close_label(i), kBodyTextSize)) {
            closed = i;
        }
        end_card();
    }
    return closed;
}

}  // namespace glintridge
