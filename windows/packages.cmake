# The Windows packages, made by the target windows_packages (scripts/package-windows) in
# packages/ of the build folder, each with its SHA-256 in a .sha256 file beside it:
#   GlintRidge-<version>-win64.zip     the program alone, to unpack anywhere writable
#   GlintRidge-<version>-setup.exe     the per-user installer (windows/installer.nsi)
# Both hold the same stripped copy of the program, and their bytes depend on the sources only:
# the time in the stripped program's header and the zip's entry time are those of the last
# commit (SOURCE_DATE_EPOCH when set), and the installer keeps no file times (SetDateSave off).
find_program(MAKENSIS makensis REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(package_dir ${CMAKE_BINARY_DIR}/packages)
set(package_base GlintRidge-${PROJECT_VERSION})
set(staged_program ${package_dir}/stage/GlintRidge.exe)
set(zip_file ${package_dir}/${package_base}-win64.zip)
set(setup_file ${package_dir}/${package_base}-setup.exe)

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(package_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE package_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result ERROR_QUIET)
  if(NOT git_result EQUAL 0 OR package_epoch STREQUAL "")
    set(package_epoch 0)
  endif()
endif()

add_custom_command(OUTPUT ${staged_program}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir}/stage
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${package_epoch}
    ${CMAKE_STRIP} --strip-all -o ${staged_program} $<TARGET_FILE:glintridge>
  DEPENDS glintridge
  COMMENT "Stripping GlintRidge.exe for the packages"
  VERBATIM)

add_custom_command(OUTPUT ${zip_file} ${zip_file}.sha256
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/windows/make_zip.py
    ${zip_file} ${package_epoch} ${staged_program}
  COMMAND ${CMAKE_COMMAND} -DFILE=${zip_file} -P ${PROJECT_SOURCE_DIR}/windows/sha256_file.cmake
  DEPENDS ${staged_program} ${PROJECT_SOURCE_DIR}/windows/make_zip.py
  COMMENT "Packing ${package_base}-win64.zip"
  VERBATIM)

add_custom_command(OUTPUT ${setup_file} ${setup_file}.sha256
  COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8
    -DPRODUCT=GlintRidge -DVERSION=${PROJECT_VERSION} -DPUBLISHER=${PROGRAM_PUBLISHER}
    "-DCOPYRIGHT=${PROGRAM_COPYRIGHT}"
    -DPROGRAM=${staged_program} -DICON=${ICON_FILE} -DOUT_FILE=${setup_file}
    ${PROJECT_SOURCE_DIR}/windows/installer.nsi
  COMMAND ${CMAKE_COMMAND} -DFILE=${setup_file} -P ${PROJECT_SOURCE_DIR}/windows/sha256_file.cmake
  DEPENDS ${staged_program} ${ICON_FILE} ${PROJECT_SOURCE_DIR}/windows/installer.nsi
  COMMENT "Making ${package_base}-setup.exe"
  VERBATIM)

add_custom_target(windows_packages DEPENDS ${zip_file} ${setup_file})
