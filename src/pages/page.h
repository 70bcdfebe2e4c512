#pragma once

namespace glintridge {

// What the central area shows.
enum class Page { DownloadPage = 0, HistoryPage = 1, SettingsPage = 2, HelpPage = 3 };

}  // namespace glintridge
