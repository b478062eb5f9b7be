# Read by cpack: the tools' dependency on libeditableiso.so.1 is taken from
# the lib component's staged tree (whose shlibs file names its package).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/${CPACK_SYSTEM_NAME}/DEB/${CPACK_PACKAGE_FILE_NAME}/lib${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_EDITABLEISO_LIBDIR}")
