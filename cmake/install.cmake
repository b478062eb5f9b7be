# What `cmake --install` puts in place, and the Debian packages cpack makes
# of it: the shared library (component lib: libeditableiso1), the header,
# the .so link, a CMake package config (find_package(editableiso) ->
# editableiso::editableiso) and a pkg-config file (component dev:
# libeditableiso-dev). The tools install themselves (editiso, the man pages,
# the nbdkit plugin: component tools, package editiso) from their own folders.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

target_include_directories(editableiso INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS editableiso EXPORT editableisoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(FILES include/editableiso.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

set(editableiso_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/editableiso)
install(EXPORT editableisoTargets NAMESPACE editableiso:: DESTINATION ${editableiso_cmakedir}
  COMPONENT dev)
configure_package_config_file(cmake/editableisoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/editableisoConfig.cmake INSTALL_DESTINATION ${editableiso_cmakedir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/editableisoConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/editableisoConfig.cmake
  ${PROJECT_BINARY_DIR}/editableisoConfigVersion.cmake DESTINATION ${editableiso_cmakedir}
  COMPONENT dev)

# The pkg-config file finds the prefix from where it lies, so that the same
# file serves an install under any prefix (and the package's /usr).
file(RELATIVE_PATH pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(cmake/editableiso.pc.in ${PROJECT_BINARY_DIR}/editableiso.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/editableiso.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME editableiso)
set(CPACK_PACKAGE_VENDOR editableiso)
# The synopsis of every package; each one's description says its part.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "edit a bootable ISO 9660 image without writing it")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(EDITABLEISO_DEB_MAINTAINER "editableiso developers <editableiso@localhost>" CACHE STRING
  "The Maintainer field of the Debian packages")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${EDITABLEISO_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_COMPONENT_TOOLS_DEPENDS lib)

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libeditableiso1)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The loader's cache is rebuilt through dpkg's ldconfig trigger.
configure_file(cmake/deb/triggers ${PROJECT_BINARY_DIR}/deb/triggers COPYONLY)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb/triggers)
set(CPACK_COMPONENT_LIB_DESCRIPTION "The shared library libeditableiso.so.1.
 The library serves an edited ISO 9660 image as a function from block
 number to block contents, reading untouched blocks through from the source.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libeditableiso-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "Development files of libeditableiso.
 The header, the CMake package config and the pkg-config file of
 libeditableiso.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME editiso)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS nbdkit)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS qemu-system-x86)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "The editiso command and its nbdkit plugin.
 editiso writes, lists and serves (over NBD through its nbdkit plugin, or
 HTTP) an installer image with added, replaced and removed files and
 kernel arguments, without copying the source.")
# Each package's changelog, as a native package has it.
include(${PROJECT_SOURCE_DIR}/cmake/gzipped.cmake)
configure_file(cmake/deb/changelog.in ${PROJECT_BINARY_DIR}/deb/changelog @ONLY)
gzipped(${PROJECT_BINARY_DIR}/deb/changelog.gz ${PROJECT_BINARY_DIR}/deb/changelog)
add_custom_target(debchangelog ALL DEPENDS ${PROJECT_BINARY_DIR}/deb/changelog.gz)
foreach(c LIB DEV TOOLS)
  string(TOLOWER ${c} component)
  install(FILES ${PROJECT_BINARY_DIR}/deb/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${c}_PACKAGE_NAME} COMPONENT ${component})
endforeach()
# dpkg-shlibdeps finds libeditableiso.so.1 in the lib package's tree.
set(CPACK_EDITABLEISO_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpackdeb.cmake)
include(CPack)
