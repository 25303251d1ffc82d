# `cpack -G DEB` in the build folder: one Debian package with everything `cmake --install` puts
# in place (the program with its desktop entry, icon and manual page, the library, the headers,
# the CMake package and quorin.pc), installed under /usr.
set(CPACK_PACKAGE_NAME quorin)
set(CPACK_PACKAGE_VENDOR "Quorin developers")
set(CPACK_PACKAGE_CONTACT "Quorin developers <quorin@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorin is an IRC client engine (the component TIdIRC, its events and its user and channel \
registry) with a small Qt 6 chat window on top. The package holds the program quorin, the \
engine library with its headers, a CMake package (find_package(Quorin)) and quorin.pc.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The run-time dependencies (Qt, the C++ library) come from the program's and library's links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The static library and the CMake package need OpenSSL's development files in a program's build.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl-dev (>= 3.0)")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
