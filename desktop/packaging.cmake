# The Debian package, made by `cpack -G DEB` in the build folder from the install rules:
# glintridge_<version>_<arch>.deb. The libraries it needs are read from the program itself by
# dpkg-shlibdeps; only what no binary shows is named here (the Hangul font, the desktop tools).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glintridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR GlintRidge)
set(CPACK_PACKAGE_CONTACT "GlintRidge Team <help@glintridge.example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bulk downloader for free stock images")
# The long description, under the summary line.
set(CPACK_PACKAGE_DESCRIPTION "GlintRidge searches Pixabay, Pexels and Unsplash with the user's own API keys
for every keyword entered and downloads the images in bulk into a folder,
never saving the same image twice. Its interface is in Korean.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://glintridge.example.com)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-nanum")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, xdg-utils, zenity")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Folders 0755 whatever the umask of whoever builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
