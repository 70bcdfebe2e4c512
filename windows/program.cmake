# The Windows program: one static GlintRidge.exe for the GUI subsystem (no console), with its
# icon, version information and application manifest compiled in. Included from src/ once the
# window's libraries are defined; `window_library` names the top one.
add_executable(make_ico ${PROJECT_SOURCE_DIR}/windows/make_ico.cpp)
target_compile_options(make_ico PRIVATE -Wall -Wextra)
target_link_libraries(make_ico PRIVATE glintridge_core imgui::stb)

# The icon is drawn at build time by the window icon's rule; make_ico runs under Wine (the
# toolchain's emulator).
set(ico_file ${CMAKE_CURRENT_BINARY_DIR}/glintridge.ico)
add_custom_command(OUTPUT ${ico_file}
  COMMAND make_ico ${ico_file} 16 32 48 256
  DEPENDS make_ico
  COMMENT "Drawing the program file's icon"
  VERBATIM)

set(ICON_FILE ${ico_file})
# The maker named in the program file's properties and by its installer.
set(PROGRAM_PUBLISHER GlintRidge)
set(PROGRAM_COPYRIGHT "Copyright 2025 ${PROGRAM_PUBLISHER}")
set(MANIFEST_FILE ${CMAKE_CURRENT_BINARY_DIR}/glintridge.manifest)
configure_file(${PROJECT_SOURCE_DIR}/windows/glintridge.manifest ${MANIFEST_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/windows/glintridge.rc.in
  ${CMAKE_CURRENT_BINARY_DIR}/glintridge.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/glintridge.rc PROPERTIES
  OBJECT_DEPENDS "${ico_file};${MANIFEST_FILE}")

add_executable(glintridge WIN32 main.cpp ${CMAKE_CURRENT_BINARY_DIR}/glintridge.rc)
set_target_properties(glintridge PROPERTIES OUTPUT_NAME GlintRidge)
target_compile_options(glintridge PRIVATE -Wall -Wextra)
target_link_libraries(glintridge PRIVATE ${window_library} SDL2::SDL2main)
# No link time in the file's header: the same sources give the same program.
target_link_options(glintridge PRIVATE -Wl,--no-insert-timestamp)

include(${PROJECT_SOURCE_DIR}/windows/packages.cmake)
