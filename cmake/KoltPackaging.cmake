# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# CPack packages of the tools (the "tools" component of KoltInstall.cmake):
#
#   Linux:    a Debian package, its dependencies found in the built programs by
#             dpkg-shlibdeps:   cpack -G DEB   (in the build folder)
#   Windows:  a zip of the static MinGW programs with README.txt and LICENSE.txt:
#             cpack -G ZIP
#
# scripts/package.sh builds, installs, runs and removes the Debian package.
#
# The module's own Debian package, quorvankolt-dev (the "module" component), has a
# configuration of its own beside CPack's: cpack --config CPackDevConfig.cmake.

set (CPACK_PACKAGE_NAME "quorvankolt-tools")
set (CPACK_PACKAGE_VENDOR "the QuorvanKolt developers")
set (CPACK_PACKAGE_CONTACT "${KOLT_PACKAGE_MAINTAINER}")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tools for the QUORVAN stereo audio effect device's serial link")
# Lines of at most 80 characters, as Debian's tools want them.
string (CONCAT CPACK_PACKAGE_DESCRIPTION
        "QuorvanKoltCheck proves that a QUORVAN device on a serial port works:\n"
        "identity and firmware, exclusive ownership of the port, a control written,\n"
        "read back and restored. QuorvanKoltSim is a simulated device on a\n"
        "pseudo-terminal; QuorvanKoltPorts lists the serial ports and finds the device.\n"
        "QuorvanKoltCtl reads and writes the device's controls, and saves them to a\n"
        "settings file and loads them back.")
set (CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
set (CPACK_PACKAGE_CHECKSUM SHA256)
set (CPACK_STRIP_FILES ON)

# Only the tools: the module's sources are for `cmake --install` into a prefix.
# Component installs with every listed component in one package: the one way
# CPack leaves a component out.
set (CPACK_COMPONENTS_ALL tools)
set (CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set (CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set (CPACK_DEB_COMPONENT_INSTALL ON)

if (WIN32)
    set (CPACK_GENERATOR ZIP)
    set (CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON) # one folder, named after the zip
    set (CPACK_SYSTEM_NAME win64)
    set (CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
else()
    set (CPACK_GENERATOR DEB)
    set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set (CPACK_DEBIAN_PACKAGE_SECTION utils)
    set (CPACK_DEBIAN_PACKAGE_MAINTAINER "${KOLT_PACKAGE_MAINTAINER}")
    set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include (CPack)

if (NOT WIN32)
    configure_file ("${CMAKE_CURRENT_LIST_DIR}/CPackDevConfig.cmake.in" "${CMAKE_BINARY_DIR}/CPackDevConfig.cmake" @ONLY)
endif()
