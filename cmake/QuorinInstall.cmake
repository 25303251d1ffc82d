# What `cmake --install` puts under the prefix for programs that use the engine: the library,
# its headers in include/quorin/, a CMake package (find_package(Quorin) -> Quorin::engine) and a
# pkg-config file (quorin.pc). The program's own files are installed by app/CMakeLists.txt.
include(CMakePackageConfigHelpers)

set(QUORIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorin)

# The installed headers: those a program includes (the component's, the platform's exceptions,
# locale set-up, conversions and hand-over pump) and every header of ours that they include, found
# by following their #include "..." lines. Installed side by side in include/quorin/, where those
# plain-name includes still resolve. Headers only the library's own sources use stay out.
function(quorin_header_closure AOut)
  set(todo ${ARGN})
  set(done "")
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST done)
      continue()
    endif()
    list(APPEND done ${header})
    get_filename_component(here ${header} DIRECTORY)
    file(STRINGS ${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" name "${line}")
      foreach(dir ${here} ${PROJECT_SOURCE_DIR}/engine ${PROJECT_SOURCE_DIR}/platform)
        if(EXISTS ${dir}/${name})
          list(APPEND todo ${dir}/${name})
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  # Configure again when any of them changes its includes.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${done})
  set(${AOut} ${done} PARENT_SCOPE)
endfunction()
quorin_header_closure(QUORIN_PUBLIC_HEADERS
  ${PROJECT_SOURCE_DIR}/engine/IdIRC.h
  ${PROJECT_SOURCE_DIR}/platform/Exceptions.h
  ${PROJECT_SOURCE_DIR}/platform/Locale.h
  ${PROJECT_SOURCE_DIR}/platform/Convert.h
  ${PROJECT_SOURCE_DIR}/platform/Thread.h)

# <quorin/Version.h>: the version of project().
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in
               ${QUORIN_GENERATED_INCLUDE_DIR}/quorin/Version.h @ONLY)

# In the build tree, <quorin/X.h> forwards to the header in its source folder, so the examples
# include the headers exactly as an installed program does.
file(GLOB stale_forwarders ${QUORIN_GENERATED_INCLUDE_DIR}/quorin/*.h)
list(REMOVE_ITEM stale_forwarders ${QUORIN_GENERATED_INCLUDE_DIR}/quorin/Version.h)
foreach(header IN LISTS QUORIN_PUBLIC_HEADERS)
  get_filename_component(name ${header} NAME)
  list(REMOVE_ITEM stale_forwarders ${QUORIN_GENERATED_INCLUDE_DIR}/quorin/${name})
endforeach()
if(stale_forwarders)
  file(REMOVE ${stale_forwarders})  # those of headers that are no longer installed
endif()
foreach(header IN LISTS QUORIN_PUBLIC_HEADERS)
  get_filename_component(name ${header} NAME)
  file(CONFIGURE OUTPUT ${QUORIN_GENERATED_INCLUDE_DIR}/quorin/${name}
       CONTENT "// Build-tree stand-in for the installed <quorin/${name}>.\n#include \"${header}\"\n"
       @ONLY)
endforeach()

install(TARGETS quorin_engine EXPORT QuorinTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QUORIN_PUBLIC_HEADERS} ${QUORIN_GENERATED_INCLUDE_DIR}/quorin/Version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorin)

install(EXPORT QuorinTargets NAMESPACE Quorin:: DESTINATION ${QUORIN_CMAKE_DIR})
# A static library leaves OpenSSL to the program's link; a shared one brings its own.
if(BUILD_SHARED_LIBS)
  set(QUORIN_CONFIG_DEPENDENCIES "")
else()
  set(QUORIN_CONFIG_DEPENDENCIES "find_dependency(OpenSSL 3.0)")
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorinConfig.cmake
  INSTALL_DESTINATION ${QUORIN_CMAKE_DIR})
# 0.x: a new minor version may change the interface, so only the same minor version matches.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorinConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorinConfig.cmake
              ${PROJECT_BINARY_DIR}/QuorinConfigVersion.cmake
  DESTINATION ${QUORIN_CMAKE_DIR})

# quorin.pc finds its prefix from its own place, so the installed tree can be moved (a package
# installs it under /usr, a test under a temporary folder).
file(RELATIVE_PATH QUORIN_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QUORIN_PC_TO_PREFIX "${QUORIN_PC_TO_PREFIX}")
# A static library needs the threads library and OpenSSL on the program's link line too.
if(BUILD_SHARED_LIBS)
  set(QUORIN_PC_REQUIRES "Requires.private: openssl")
  set(QUORIN_PC_LIBS "")
  set(QUORIN_PC_LIBS_PRIVATE "-pthread")
else()
  set(QUORIN_PC_REQUIRES "Requires: openssl")
  set(QUORIN_PC_LIBS "-pthread")
  set(QUORIN_PC_LIBS_PRIVATE "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorin.pc.in ${PROJECT_BINARY_DIR}/quorin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
