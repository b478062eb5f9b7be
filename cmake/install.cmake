# What `cmake --install` puts in place, and the Debian package cpack makes
# of it: the header, the shared library, a CMake package config
# (find_package(editableiso) -> editableiso::editableiso) and a pkg-config
# file. The tools install themselves (editiso, its man page, the nbdkit
# plugin) from their own folders.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

target_include_directories(editableiso INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS editableiso EXPORT editableisoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/editableiso.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(editableiso_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/editableiso)
install(EXPORT editableisoTargets NAMESPACE editableiso:: DESTINATION ${editableiso_cmakedir})
configure_package_config_file(cmake/editableisoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/editableisoConfig.cmake INSTALL_DESTINATION ${editableiso_cmakedir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/editableisoConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/editableisoConfig.cmake
  ${PROJECT_BINARY_DIR}/editableisoConfigVersion.cmake DESTINATION ${editableiso_cmakedir})

# The pkg-config file finds the prefix from where it lies, so that the same
# file serves an install under any prefix (and the package's /usr).
file(RELATIVE_PATH pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(cmake/editableiso.pc.in ${PROJECT_BINARY_DIR}/editableiso.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/editableiso.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME editableiso)
set(CPACK_PACKAGE_VENDOR editableiso)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Edit a bootable ISO 9660 image without writing it: library, editiso, nbdkit plugin")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "editableiso developers <editableiso@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nbdkit, qemu-system-x86")
include(CPack)
