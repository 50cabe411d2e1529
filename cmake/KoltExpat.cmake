# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# kolt_expat (target): libexpat, which reads every XML text the programs take in
# (modules/kolt_ui/settings/XmlReader.cpp). On Linux it is Debian's libexpat1-dev;
# a MinGW build takes the static library that scripts/mingw-codecs.sh builds from
# Debian's source package, found in the prefix named by KOLT_MINGW_CODECS_DIR.
include_guard (GLOBAL)

find_package (expat CONFIG REQUIRED)

add_library (kolt_expat INTERFACE)
target_link_libraries (kolt_expat INTERFACE expat::expat)

# Without it, expat.h declares its functions as imported from a DLL.
if (WIN32)
    target_compile_definitions (kolt_expat INTERFACE XML_STATIC)
endif()
