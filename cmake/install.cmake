# Installs the filter as a C library is installed: the shared library, the
# common/ headers under include/vs_dbs, a pkg-config file and a CMake
# package (vs_dbs::vs_dbs), all relocatable, so a tree installed with
# --prefix anywhere is found from where it lies.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VS_DBS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vs_dbs)
set(VS_DBS_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS vs_dbs vs_dbs_common EXPORT vs_dbsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vs_dbs)
install(FILES
  ${PROJECT_SOURCE_DIR}/common/vwblock.h
  ${PROJECT_SOURCE_DIR}/common/vwhost.h
  ${PROJECT_SOURCE_DIR}/common/vsdbs.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vs_dbs)

install(EXPORT vs_dbsTargets NAMESPACE vs_dbs:: DESTINATION ${VS_DBS_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vs_dbsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vs_dbsConfig.cmake INSTALL_DESTINATION ${VS_DBS_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vs_dbsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vs_dbsConfig.cmake ${PROJECT_BINARY_DIR}/vs_dbsConfigVersion.cmake
  DESTINATION ${VS_DBS_CMAKE_DIR})

# The .pc file finds its prefix from its own place (${pcfiledir}).
if(IS_ABSOLUTE "${VS_DBS_PKGCONFIG_DIR}")
  set(VS_DBS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up "/root/${VS_DBS_PKGCONFIG_DIR}" "/root")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(VS_DBS_PC_PREFIX "\${pcfiledir}/${up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/vs_dbs.pc.in ${PROJECT_BINARY_DIR}/vs_dbs.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vs_dbs.pc DESTINATION ${VS_DBS_PKGCONFIG_DIR})
