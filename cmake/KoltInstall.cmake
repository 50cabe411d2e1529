# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# What `cmake --install` puts where:
#
#   bin/                       QuorvanKoltCheck, QuorvanKoltSim, QuorvanKoltPorts, QuorvanKoltCtl (those built)
#   share/man/man1/            their manual pages (not on Windows)
#   share/doc/quorvankolt-tools/   LICENSE and copyright (which parts are under which licence)
#   share/QuorvanKolt/, share/cmake/QuorvanKolt/   the JUCE module kolt_link and its package
#                              configuration, for find_package (QuorvanKolt CONFIG)
#   share/doc/quorvankolt-dev/  the module's copyright file and changelog, and with
#                              -DKOLT_BUILD_API_DOCS=ON its API reference (html/)
#
# The tools form the "tools" component, the one the packages hold; the module's
# sources are the "module" component.

include (GNUInstallDirs)

# Named after the Debian package, whose copyright file must be there.
set (KOLT_PACKAGE_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvankolt-tools")
set (KOLT_PACKAGE_MAINTAINER "the QuorvanKolt developers <maintainers@quorvankolt.org>")

# kolt_gzip (source destination): compresses a file as Debian wants it in a package
# (gzip -9, without the name and time stamp that would make builds differ).
function (kolt_gzip source destination)
    get_filename_component (folder "${destination}" DIRECTORY)
    file (MAKE_DIRECTORY "${folder}")
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
    execute_process (COMMAND gzip -9 -n -c "${source}" OUTPUT_FILE "${destination}" RESULT_VARIABLE status)
    if (NOT status EQUAL 0)
        message (FATAL_ERROR "gzip could not compress ${source}")
    endif()
endfunction()

if (WIN32)
    # The Windows zip is a folder of programs beside a text on running them.
    set (kolt_tools_destination .)
else()
    set (kolt_tools_destination "${CMAKE_INSTALL_BINDIR}")
endif()

foreach (tool QuorvanKoltCheck QuorvanKoltSim QuorvanKoltPorts QuorvanKoltCtl)
    if (NOT TARGET ${tool})
        continue()
    endif()

    install (TARGETS ${tool} RUNTIME DESTINATION "${kolt_tools_destination}" COMPONENT tools)

    if (NOT WIN32)
        # Debian's policy: manual pages are installed compressed.
        set (page_gz "${CMAKE_CURRENT_BINARY_DIR}/man/${tool}.1.gz")
        kolt_gzip ("${CMAKE_CURRENT_SOURCE_DIR}/man/${tool}.1" "${page_gz}")
        install (FILES "${page_gz}"
                 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
                 COMPONENT tools)
    endif()
endforeach()

if (WIN32)
    install (FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/README-Windows.txt" DESTINATION . RENAME README.txt
             COMPONENT tools)
    # The programs are static: the notices of everything linked into them go along.
    install (FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/LICENSE-Windows.txt" DESTINATION . RENAME LICENSE.txt
             COMPONENT tools)
else()
    install (FILES "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE" "${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright"
             DESTINATION "${KOLT_PACKAGE_DOC_DIR}"
             COMPONENT tools)

    # The package's changelog, compressed, as every Debian package has one.
    set (KOLT_DEB_PACKAGE quorvankolt-tools)
    set (KOLT_DEB_VERSION "${PROJECT_VERSION}")
    set (KOLT_DEB_MAINTAINER "${KOLT_PACKAGE_MAINTAINER}")
    configure_file ("${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in" "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog" @ONLY)
    kolt_gzip ("${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog" "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz")
    install (FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz"
             DESTINATION "${KOLT_PACKAGE_DOC_DIR}"
             COMPONENT tools)
endif()

# Each manual page describes every option its program's --help lists.
if (KOLT_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
    foreach (tool QuorvanKoltSim QuorvanKoltPorts QuorvanKoltCtl)
        if (TARGET ${tool})
            add_test (NAME ManPage.${tool}.DescribesEveryOption
                      COMMAND "${CMAKE_COMMAND}" -DPROGRAM=$<TARGET_FILE:${tool}>
                              -DPAGE=${CMAKE_CURRENT_SOURCE_DIR}/man/${tool}.1
                              -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/ManPageCoversHelp.cmake")
        endif()
    endforeach()
endif()

# The JUCE module kolt_link for other projects: its folder, and the link/ and
# controls/ sources it includes by relative paths, kept in the same places
# relative to each other, and a package configuration that finds them:
#
#   share/QuorvanKolt/modules/kolt_link/   share/QuorvanKolt/link/   share/QuorvanKolt/controls/
#   share/cmake/QuorvanKolt/QuorvanKoltConfig.cmake, QuorvanKoltConfigVersion.cmake
if (EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/modules/kolt_link")
    include (CMakePackageConfigHelpers)

    set (kolt_install_sources_dir "${CMAKE_INSTALL_DATAROOTDIR}/QuorvanKolt")
    set (KOLT_INSTALL_MODULE_DIR "${kolt_install_sources_dir}/modules/kolt_link")
    set (kolt_install_config_dir "${CMAKE_INSTALL_DATAROOTDIR}/cmake/QuorvanKolt")

    install (DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/modules/kolt_link"
             DESTINATION "${kolt_install_sources_dir}/modules"
             COMPONENT module)

    foreach (folder link controls)
        install (DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${folder}"
                 DESTINATION "${kolt_install_sources_dir}"
                 COMPONENT module
                 FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp"
                 PATTERN "tests" EXCLUDE)
    endforeach()

    install (FILES "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE" DESTINATION "${kolt_install_sources_dir}" COMPONENT module)

    if (NOT WIN32)
        # The module's Debian package (quorvankolt-dev): its copyright file and changelog,
        # beside the API reference that docs/CMakeLists.txt installs there.
        set (kolt_dev_doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvankolt-dev")
        install (FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/dev-copyright" DESTINATION "${kolt_dev_doc_dir}"
                 RENAME copyright COMPONENT module)

        set (KOLT_DEB_PACKAGE quorvankolt-dev)
        configure_file ("${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in"
                        "${CMAKE_CURRENT_BINARY_DIR}/packaging/dev/changelog" @ONLY)
        kolt_gzip ("${CMAKE_CURRENT_BINARY_DIR}/packaging/dev/changelog"
                   "${CMAKE_CURRENT_BINARY_DIR}/packaging/dev/changelog.gz")
        install (FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/dev/changelog.gz" DESTINATION "${kolt_dev_doc_dir}"
                 COMPONENT module)
    endif()

    configure_package_config_file ("${CMAKE_CURRENT_SOURCE_DIR}/cmake/QuorvanKoltConfig.cmake.in"
                                   "${CMAKE_CURRENT_BINARY_DIR}/QuorvanKoltConfig.cmake"
                                   INSTALL_DESTINATION "${kolt_install_config_dir}"
                                   PATH_VARS KOLT_INSTALL_MODULE_DIR)
    write_basic_package_version_file ("${CMAKE_CURRENT_BINARY_DIR}/QuorvanKoltConfigVersion.cmake"
                                      VERSION "${PROJECT_VERSION}"
                                      COMPATIBILITY SameMinorVersion
                                      ARCH_INDEPENDENT)
    install (FILES "${CMAKE_CURRENT_BINARY_DIR}/QuorvanKoltConfig.cmake"
                   "${CMAKE_CURRENT_BINARY_DIR}/QuorvanKoltConfigVersion.cmake"
             DESTINATION "${kolt_install_config_dir}"
             COMPONENT module)
endif()
