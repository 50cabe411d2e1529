# What `cmake --install` puts where:
#
#   bin/                       QuorvanKoltCheck, QuorvanKoltSim, QuorvanKoltPorts (those built)
#   share/man/man1/            their manual pages (not on Windows)
#   share/doc/quorvankolt-tools/   LICENSE and copyright (which parts are under which licence)
#
# The tools form the "tools" component, the one the packages hold.

include (GNUInstallDirs)

# Named after the Debian package, whose copyright file must be there.
set (KOLT_PACKAGE_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvankolt-tools")

if (WIN32)
    # The Windows zip is a folder of programs beside a text on running them.
    set (kolt_tools_destination .)
else()
    set (kolt_tools_destination "${CMAKE_INSTALL_BINDIR}")
endif()

foreach (tool QuorvanKoltCheck QuorvanKoltSim QuorvanKoltPorts)
    if (NOT TARGET ${tool})
        continue()
    endif()

    install (TARGETS ${tool} RUNTIME DESTINATION "${kolt_tools_destination}" COMPONENT tools)

    if (NOT WIN32)
        install (FILES "${CMAKE_CURRENT_SOURCE_DIR}/man/${tool}.1"
                 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
                 COMPONENT tools)
    endif()
endforeach()

if (WIN32)
    install (FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/README-Windows.txt" DESTINATION . RENAME README.txt
             COMPONENT tools)
    install (FILES "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE" DESTINATION . RENAME LICENSE.txt COMPONENT tools)
else()
    install (FILES "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE" "${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright"
             DESTINATION "${KOLT_PACKAGE_DOC_DIR}"
             COMPONENT tools)
endif()

# Each manual page describes every option its program's --help lists.
if (KOLT_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
    foreach (tool QuorvanKoltSim QuorvanKoltPorts)
        if (TARGET ${tool})
            add_test (NAME ManPage.${tool}.DescribesEveryOption
                      COMMAND "${CMAKE_COMMAND}" -DPROGRAM=$<TARGET_FILE:${tool}>
                              -DPAGE=${CMAKE_CURRENT_SOURCE_DIR}/man/${tool}.1
                              -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/ManPageCoversHelp.cmake")
        endif()
    endforeach()
endif()
