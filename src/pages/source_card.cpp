/*
 * Draws the card where the user switches image services on and off, with a count of the active
 * ones, a line of quota texts and a hint. A chip's look is computed from its on state and key by
 * source_chip_look, and the same look serves to measure and to draw it. Clicks on chips with a key
 * change `form.use_source` directly; a click on a chip without one is passed up as the return
 * value, so that the caller can react.
 */
#include "pages/source_card.h"

#include <algorithm>

#include <imgui.h>

#include "api/source.h"
#include "pages/quota_texts.h"
#include "ui/row_layout.h"
#include "ui/widgets.h"

namespace glintridge {

namespace {

// The looks of a switched-off or key-less chip stay the same in both themes.
constexpr Rgba kOffText{139, 141, 151};
constexpr Rgba kOffBorder{42, 44, 52};
constexpr Rgba kNoKeyText{128, 96, 64};
constexpr Rgba kNoKeyBorder{64, 53, 42};

constexpr char kHint[] = "ℹ 사용할 API를 선택하세요 (위 버튼 클릭)";

ButtonStyle chip_style(const SourceChipLook& look) {
    ButtonStyle style;
    style.text_size = 10;
    style.text = look.text_color;
    style.fill = look.fill.value_or(Rgba{0, 0, 0, 0});
    style.border = look.border;
    style.radius = 10;
    style.min_size = ImVec2(70, 22);
    return style;
}

}  // namespace

SourceChipLook source_chip_look(bool on, bool has_key, std::string_view name, Rgba color) {
    const std::string shown(name);
    // The missing key is tested first, so a service without one looks the same whether or not it
    // is switched on.
    if (!has_key) {
        return {"○ " + shown + " +", kNoKeyText, std::nullopt, Stroke{1, kNoKeyBorder}};
    }
    if (on) {
        return {"● " + shown, color, fade_color(color, 0.12f), Stroke{1, fade_color(color, 0.35f)}};
    }
    return {"● " + shown, kOffText, std::nullopt, Stroke{1, kOffBorder}};
}

bool source_chip(bool& on, std::string_view name, bool has_key, Rgba color) {
    const SourceChipLook look = source_chip_look(on, has_key, name, color);
    if (!button(look.text, chip_style(look))) {
        if (!has_key) {
            hover_text("클릭하여 API 키 설정");
        }
        return false;
    }
    if (has_key) {
        // The chip was drawn with the old state; the new one shows next frame. The result stays
        // false, as true is reserved for a click that needs a key.
        on = !on;
        return false;
    }
    return true;
}

unsigned active_source_count(const DownloadForm& form, const ApiKeys& keys) {
    return static_cast<unsigned>(
        std::count_if(kAllSources.begin(), kAllSources.end(), [&](ApiSource source) {
            // Both are needed: with three services on and one key stored, the count is 1.
            return form.use_source[source] && !keys[source].empty();
        }));
}

std::string active_count_text(unsigned active) {
    return std::to_string(active) + "개 활성";
}

Rgba active_count_color(unsigned active, const Palette& p) {
    return active > 0 ? p.success : p.text_tertiary;
}

bool shows_source_hint(unsigned active, bool any_key) {
    // With no key at all there is nothing to switch on, so the hint stays away.
    return active == 0 && any_key;
}

bool draw_source_card(DownloadForm& form, const Config& config, const PerSource<Quota>& quotas) {
    const bool dark = config.settings.dark_mode;
    const Palette& p = palette(dark);
    CardStyle card = standard_card(dark);
    // This card's frame reaches one pixel past its allocated width.
    card.outer_right = -1;
    begin_card(card);

    auto has_key = [&](ApiSource source) { return !config.api_keys[source].empty(); };
    auto look_of = [&](ApiSource source) {
        return source_chip_look(form.use_source[source], has_key(source),
                                source_display_name(source), source_color(source));
    };
    float height = 0;
    for (const ApiSource source : kAllSources) {
        // The layout wants its height before anything is placed, so the chips are measured in a
        // pass of their own.
        height = std::max(height, button_size(look_of(source).text, chip_style(look_of(source))).y);
    }
    RowLayout layout(height);
    layout.place(text_extent("API 소스", 12), 0);
    label("API 소스", 12, p.text_secondary);
    bool wants_key = false;
    float gap = row_gap(10);
    for (const ApiSource source : kAllSources) {
        const SourceChipLook look = look_of(source);
        layout.place(button_size(look.text, chip_style(look)), gap);
        gap = row_gap();
        // source_chip has to stand left of ||. With `wants_key` first, a click on one chip would
        // short-circuit the calls after it, and those chips would not be drawn in that frame.
        wants_key = source_chip(form.use_source[source], source_display_name(source),
                                has_key(source), source_color(source)) ||
                    wants_key;
    }
    // Counted after the chips, so a switch made in this frame is already in the number and in the
    // hint test below.
    const unsigned active = active_source_count(form, config.api_keys);
    const std::string count = active_count_text(active);
    layout.place_right(text_extent(count, 10), 0);
    label(count, 10, active_count_color(active, p));
    layout.end();

    std::string limits;
    for (const ApiSource source : kAllSources) {
        // Services without a quota text are skipped, and the three spaces go only between entries.
        if (const auto text = quota_text(quotas[source], WallClock::now())) {
            limits += (limits.empty() ? "" : "   ") + std::string(source_display_name(source)) +
                      " " + *text;
        }
    }
    if (!limits.empty()) {
        add_space(4);
        label(limits, 9.5f, p.text_tertiary);
    }
    if (shows_source_hint(active, std::any_of(kAllSources.begin(), kAllSources.end(), has_key))) {
        add_space(4);
        label(kHint, 10, p.info);
    }
    end_card();
    return wants_key;
}

}  // namespace glintridge
