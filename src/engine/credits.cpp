#include "engine/credits.h"

#include <system_error>
#include <utility>

#include "api/http_agent.h"
#include "support/files.h"

namespace glintridge {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kCrLf = "\r\n";
// The columns before the credit column, which files written before it have as their header.
constexpr std::string_view kColumns =
    "file,service,image_id,photographer,photographer_page,image_page,license,date";

// A cell a spreadsheet would take for a formula (one starting with =, +, -, @, a tab or a
// carriage return) gets a leading apostrophe, so a name or address a service returns is shown
// as text and never runs as a formula when the file is opened.
std::string spreadsheet_text(std::string text) {
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
        text.insert(0, "'");
    }
    return text;
}

}  // namespace

CreditLine credit_line(const SearchHit& hit, const fs::path& top, const fs::path& file,
                       std::string date) {
    CreditLine line;
    const std::u8string relative = file.lexically_relative(top).generic_u8string();
    line.file = relative.empty() ? path_to_utf8(file.filename())
                                 : std::string(relative.begin(), relative.end());
    line.service = source_display_name(hit.source);
    line.image_id = hit.id;
    line.photographer = hit.photographer;
    line.photographer_url = referral_link(hit.source, hit.photographer_url);
    line.page_url = referral_link(hit.source, hit.page_url);
    line.license = source_license(hit.source);
    line.date = std::move(date);
    line.credit = hit.photographer.empty() ? "Photo on " + line.service
                                           : "Photo by " + hit.photographer + " on " + line.service;
    return line;
}

std::string csv_field(std::string_view text) {
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) {
        return std::string(text);
    }
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
    return out;
}

std::string credit_record(const CreditLine& line, const std::vector<std::string>& secrets) {
    std::string out;
    for (const std::string* field :
         {&line.file, &line.service, &line.image_id, &line.photographer, &line.photographer_url,
          &line.page_url, &line.license, &line.date, &line.credit}) {
        std::string text = *field;
        for (const auto& secret : secrets) {
            mask_secret(text, secret);
        }
        if (!out.empty()) {
            out += ',';
        }
        out += csv_field(spreadsheet_text(std::move(text)));
    }
    out += kCrLf;
    return out;
}

std::string credits_header() {
    return std::string(kBom) + std::string(kColumns) + ",credit" + std::string(kCrLf);
}

bool append_credits(const fs::path& top, const std::vector<CreditLine>& lines,
                    const std::vector<std::string>& secrets) {
    if (lines.empty()) {
        return false;
    }
    const fs::path file = top / path_from_utf8(kCreditsFile);
    std::string content;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) {
        auto existing = read_whole_file(file);
        if (!existing) {
            return false;
        }
        content = std::move(*existing);
    }
    const std::string old_header = std::string(kBom) + std::string(kColumns) + std::string(kCrLf);
    if (content.empty()) {
        content = credits_header();
    } else if (content.starts_with(old_header)) {
        content.replace(0, old_header.size(), credits_header());
    }
    if (content.back() != '\n') {
        // Edited by hand without a final line break: the new records still start a line.
        content += kCrLf;
    }
    for (const auto& line : lines) {
        content += credit_record(line, secrets);
    }
    return static_cast<bool>(write_file_atomic(file, content));
}

}  // namespace glintridge
