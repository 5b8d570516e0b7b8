# install.cmake - what `cmake --install BUILD --prefix P` puts under P:
#   include/velk.h, include/velk.hpp    the public header, and its C++ interface
#   lib/libvelk.so.1.0.0                the shared library, SONAME libvelk.so.1, with the
#   lib/libvelk.so.1, lib/libvelk.so    links the loader and the linker look for
#   lib/pkgconfig/velk.pc               for pkg-config, relative to its own folder
#   lib/cmake/velk/                     for find_package(velk), giving the target velk::velk
#   bin/velk-text2pdf                   the text-to-PDF command
#   share/man/man1/velk-text2pdf.1      its manual page
# Both package files locate everything relative to themselves, so the installed tree can
# be moved. (lib is CMAKE_INSTALL_LIBDIR: lib, or lib/<multiarch> for some prefixes.)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velk)

install(TARGETS velk EXPORT velkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/velk.h ${PROJECT_SOURCE_DIR}/include/velk.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The CMake package: the exported target, its config file and a version file that
# accepts requests for any 1.x (the SONAME changes with the major version).
install(EXPORT velkTargets NAMESPACE velk:: FILE velkTargets.cmake DESTINATION ${VELK_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/velkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velkConfig.cmake INSTALL_DESTINATION ${VELK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velkConfig.cmake ${PROJECT_BINARY_DIR}/velkConfigVersion.cmake
  DESTINATION ${VELK_CMAKE_DIR})

# The pkg-config file finds the prefix from ${pcfiledir}, the folder it is read from; a
# folder configured as an absolute path is written as it is.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VELK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(VELK_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VELK_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VELK_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/velk.pc.in ${PROJECT_BINARY_DIR}/velk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET velk-text2pdf)
  install(TARGETS velk-text2pdf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/tools/velk-text2pdf.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
