#pragma once

#include <string>
#include <vector>

#include "pages/download_form.h"

namespace glintridge {

// Splits `input` at every comma, trims each piece of Unicode white space, appends the pieces
// that are not empty and not yet in `keywords` (exact comparison), and clears `input`.
void commit_keywords(std::string& input, std::vector<std::string>& keywords);

// Whether the keyword field is committed after the input row was drawn.
bool should_commit_keywords(bool add_clicked, const std::string& input, bool enter_pressed);

// Width of the keyword field's box for the input row's available width.
float keyword_field_width(float available);

// What a tag shows for a keyword.
std::string keyword_tag_text(const std::string& keyword);

// Card 2 of the download page: header, tags, input row and hint.
void draw_keyword_card(DownloadForm& form, bool dark);

}  // namespace glintridge
