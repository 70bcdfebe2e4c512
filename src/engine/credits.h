#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "api/source.h"

namespace glintridge {

// One saved image in credits.csv, the file in the top download folder that names who made each
// image and under which licence, as the services ask their users to credit them.
struct CreditLine {
    std::string file;  // relative to the download folder, "/" between folders
    std::string service;  // display name
    std::string image_id;
    std::string photographer;
    std::string photographer_url;
    std::string page_url;
    std::string license;
    std::string date;  // local time it was saved, "%Y-%m-%d %H:%M"
    std::string credit;  // "Photo by {photographer} on {service}", the services' own wording

    bool operator==(const CreditLine&) const = default;
};

inline constexpr std::string_view kCreditsFile = "credits.csv";

// The line for `hit` saved at `file` inside `top` (the run's download folder).
CreditLine credit_line(const SearchHit& hit, const std::filesystem::path& top,
                       const std::filesystem::path& file, std::string date);

// A field as RFC 4180 writes it: in double quotes, with inner quotes doubled, when it holds a
// comma, a quote, a line break or leading or trailing space; otherwise as it is.
std::string csv_field(std::string_view text);

// One record with its CRLF; every occurrence of a non-empty `secrets` entry is masked first, and
// a field that starts like a spreadsheet formula (=, +, -, @, tab, carriage return) gets a
// leading apostrophe.
std::string credit_record(const CreditLine& line, const std::vector<std::string>& secrets);

// The header record, preceded by the UTF-8 byte-order mark spreadsheets need to read Hangul. A
// file begun before the credit column had its header without it; the next append adds it.
std::string credits_header();

// Adds `lines` to `top`/credits.csv in one replace of the whole file, so a crash or a full disk
// never leaves a cut-off line: the header first when the file is new or empty. An existing file
// that cannot be read is left alone. Gives false when nothing was written.
bool append_credits(const std::filesystem::path& top, const std::vector<CreditLine>& lines,
                    const std::vector<std::string>& secrets);

}  // namespace glintridge
