#pragma once

// Setting and clearing environment variables in tests, with UTF-8 values on every system (the
// wide environment on Windows, which is what the program reads there).
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#else
#include <unistd.h>
#endif

#include "support/files.h"

namespace glintridge::test_env {

inline void set(const char* name, const std::string& value) {
#ifdef _WIN32
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    _wputenv_s(wide_name.c_str(), path_from_utf8(value).c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

inline void unset(const char* name) {
#ifdef _WIN32
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    _wputenv_s(wide_name.c_str(), L"");
#else
    ::unsetenv(name);
#endif
}

inline int process_id() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

}  // namespace glintridge::test_env
