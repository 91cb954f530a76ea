# What `make install` puts in place, and the Debian package made from it.
#
#   bin/vorna-notify, bin/vorna-door.sh      the door and its launch script
#   bin/tessavane-sysop                      the sysop's attach program, beside the door
#   share/doc/vorna-notify/                  README, example door.cfg and BBS scripts
#   lib/libtessavane.a, include/tessavane/   the runtime for door programmers
#   lib/cmake/Tessavane/                     find_package(Tessavane)
#   lib/pkgconfig/tessavane.pc               pkg-config --cflags --libs tessavane

install(TARGETS vorna-notify RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tessavane-sysop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/examples/bbs/vorna-door.sh DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/examples/bbs/door.cfg
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/examples/bbs/talisman-door.sh
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The C++ kit's examples, as sources a door programmer starts from.
install(FILES ${CMAKE_SOURCE_DIR}/examples/kit_echo_door.cpp ${CMAKE_SOURCE_DIR}/examples/kit_oneliners_door.cpp
              ${CMAKE_SOURCE_DIR}/examples/kit_menu_door.cpp
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The runtime: the library, its headers under the same relative paths the
# sources include them by, a CMake package and a pkg-config file.
install(TARGETS tessavane EXPORT TessavaneTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessavane)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/door ${CMAKE_SOURCE_DIR}/platform
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessavane
        FILES_MATCHING PATTERN "*.h"
        PATTERN "linux" EXCLUDE
        PATTERN "testing" EXCLUDE)
# The C++ kit's headers beside them: include/tessavane/door.hpp and its kin.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/kit/include/tessavane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp")
install(EXPORT TessavaneTargets NAMESPACE Tessavane::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tessavane)
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/TessavaneConfig.cmake.in
    ${CMAKE_BINARY_DIR}/TessavaneConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tessavane)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TessavaneConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TessavaneConfig.cmake ${CMAKE_BINARY_DIR}/TessavaneConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tessavane)
file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCFILEDIR "${PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/tessavane.pc.in ${CMAKE_BINARY_DIR}/tessavane.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tessavane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# `make deb`: the same files as a Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorna-notify)
set(CPACK_PACKAGE_VENDOR "Vorna")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door telling callers it is their move in Vorna, with the Tessavane door runtime")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vorna door maintainers <sysop@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libncursesw6 | libncurses6")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
