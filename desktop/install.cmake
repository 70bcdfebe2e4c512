# Runs at install time, when the prefix is known for certain (cmake --install --prefix may change
# it): the desktop entry names the installed program by its full path, and a command in bin/
# leads to it.
set(GLINTRIDGE_PROGRAM "${CMAKE_INSTALL_PREFIX}/lib/glintridge/glintridge")
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
message(STATUS "Installing: ${root}/share/applications/glintridge.desktop")
configure_file("${CMAKE_CURRENT_LIST_DIR}/glintridge.desktop.in"
  "${root}/share/applications/glintridge.desktop" @ONLY)
message(STATUS "Installing: ${root}/bin/glintridge")
file(MAKE_DIRECTORY "${root}/bin")
file(CREATE_LINK "../lib/glintridge/glintridge" "${root}/bin/glintridge" SYMBOLIC)
