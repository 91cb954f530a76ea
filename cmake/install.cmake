# What `make install` puts in place, and the Debian packages made from it.
#
# For sysops (component runtime, package vorna-notify):
#   bin/vorna-notify, bin/vorna-door.sh      the door and its launch script
#   bin/tessavane-sysop                      the sysop's attach program, beside the door
#   share/doc/vorna-notify/                  README, sample door.cfg, the Talisman wrapper,
#                                            copyright and changelog
#   share/man/man1/                          the programs' manual pages
# The programs' debugging information (component debug, package vorna-notify-dbg,
# not installed by `make install`):
#   lib/debug/.build-id/NN/REST.debug
# For door programmers (component development, package libtessavane-dev):
#   lib/<arch>/libtessavane.a, include/tessavane/   the runtime and the door writer's headers
#   lib/<arch>/cmake/Tessavane/              find_package(Tessavane)
#   lib/<arch>/pkgconfig/tessavane.pc        pkg-config --cflags --libs tessavane
#   share/doc/libtessavane-dev/              README, the example door's source,
#                                            copyright and changelog

set(TESSAVANE_DEV_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/libtessavane-dev)

install(TARGETS vorna-notify tessavane-sysop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/examples/bbs/vorna-door.sh DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/examples/bbs/door.cfg
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/examples/bbs/talisman-door.sh
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT runtime)

# The runtime: the library, a CMake package, a pkg-config file and the
# door writer's headers, under the same relative paths the sources include
# them by. Only the headers a door program includes are installed (with
# those they include in turn): the door control record, the start-up, the
# command line, door.cfg, the end of the session, output and input, the
# local screen and its boxes, the status line, child programs, timers,
# files and strings. The kernel, its link and the input queue, the attach
# layer, the drop-file readers, the log, the caller's character set, the
# UART and the platform's services but for the file attributes stay inside
# the library.
set(TESSAVANE_PUBLIC_HEADERS
    door/core/door_control.h door/core/shared_types.h door/core/startup.h door/core/auto_start.h
    door/core/command_line.h door/core/startup_failure.h
    door/config/config.h door/util/text_lines.h
    door/dropfile/door_exit.h door/dropfile/kept_lines.h
    door/terminal/output.h door/terminal/input.h
    door/console/screen.h door/console/boxes.h
    door/status/status.h
    door/serial/port.h door/serial/port_record.h
    door/spawn/spawn.h
    door/util/timer.h door/util/files.h door/util/strings.h
    platform/files.h)
install(TARGETS tessavane EXPORT TessavaneTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessavane)
foreach(header ${TESSAVANE_PUBLIC_HEADERS})
    get_filename_component(header_dir ${header} DIRECTORY)
    install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessavane/${header_dir}
            COMPONENT development)
endforeach()
# The C++ kit's headers beside them: include/tessavane/door.hpp and its kin.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/kit/include/tessavane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development FILES_MATCHING PATTERN "*.hpp")
install(EXPORT TessavaneTargets NAMESPACE Tessavane::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tessavane COMPONENT development)
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/TessavaneConfig.cmake.in
    ${CMAKE_BINARY_DIR}/TessavaneConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tessavane)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TessavaneConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TessavaneConfig.cmake ${CMAKE_BINARY_DIR}/TessavaneConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tessavane COMPONENT development)
file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCFILEDIR "${PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/tessavane.pc.in ${CMAKE_BINARY_DIR}/tessavane.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tessavane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${TESSAVANE_DEV_DOCDIR} COMPONENT development)
# The example doors, as sources a door programmer starts from: the C
# interface's echo-door and the C++ kit's three.
install(FILES ${CMAKE_SOURCE_DIR}/examples/echo_door.cpp ${CMAKE_SOURCE_DIR}/examples/kit_echo_door.cpp
              ${CMAKE_SOURCE_DIR}/examples/kit_oneliners_door.cpp ${CMAKE_SOURCE_DIR}/examples/kit_menu_door.cpp
        DESTINATION ${TESSAVANE_DEV_DOCDIR}/examples COMPONENT development)

# Each package's copyright and changelog, in Debian's forms: the changelog
# compressed with gzip -9n (no name, no time stamp), so that the same
# source gives the same bytes.
set(TESSAVANE_PACKAGE_MAINTAINER "Vorna Maintainers <maintainers@vorna-notify.org>" CACHE STRING
    "Maintainer field of the Debian packages and their changelog: Name <address>")
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/debian/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/debian/changelog.gz RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress the changelog")
endif()
# The programs' manual pages, compressed the same way.
foreach(page vorna-notify.1 vorna-door.sh.1 tessavane-sysop.1)
    configure_file(${CMAKE_SOURCE_DIR}/man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
    execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/man/${page}
                    OUTPUT_FILE ${CMAKE_BINARY_DIR}/man/${page}.gz RESULT_VARIABLE gzip_result)
    if(NOT gzip_result EQUAL 0)
        message(FATAL_ERROR "gzip could not compress ${page}")
    endif()
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endforeach()
set(TESSAVANE_PACKAGE_NOTICES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${TESSAVANE_PACKAGE_NOTICES} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${TESSAVANE_PACKAGE_NOTICES} DESTINATION ${TESSAVANE_DEV_DOCDIR} COMPONENT development)
# The programs' debugging information, for the package vorna-notify-dbg
# only: the packaged programs are stripped, while `make install` puts the
# programs in place as they were built, debugging information and all.
foreach(program vorna-notify tessavane-sysop)
    install(CODE "set(TESSAVANE_PROGRAM \"$<TARGET_FILE:${program}>\")
include(\"${CMAKE_SOURCE_DIR}/cmake/install_debug_symbols.cmake\")"
            COMPONENT debug EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${TESSAVANE_PACKAGE_NOTICES} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vorna-notify-dbg
        COMPONENT debug EXCLUDE_FROM_ALL)

# The tags that are deliberate, each with its reason (see the file).
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/vorna-notify.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vorna-notify COMPONENT runtime)

# `make deb`: the same files as Debian packages, one per component.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorna-notify)
set(CPACK_PACKAGE_VENDOR "Vorna")
set(CPACK_PACKAGE_CONTACT "${TESSAVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development debug)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The packages' programs and library are stripped; the programs' debugging
# information is in vorna-notify-dbg.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSAVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE vorna-notify)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME vorna-notify)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "BBS door telling callers it is their move in Vorna
vorna-notify is a door for Linux bulletin-board systems. When a caller
enters it, it reads the drop file the BBS wrote, looks through the game
files of the play-by-turns game Vorna for a running game in which it is
that caller's move, and if there is one says so; then it hands the caller
back to the BBS.
.
It runs under Synchronet, Mystic, ENiGMA, Talisman, WWIV and MBSE, with the
caller on standard I/O, a pseudo-terminal, a serial device or a socket. The
package holds the door, its launch script, tessavane-sysop (which attaches
the sysop's terminal to a running session: the sysop's screen and keys,
chat, hang-up, time) and a sample door.cfg.")

set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME vorna-notify-dbg)
set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "vorna-notify (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEBUG_DESCRIPTION "debugging symbols for vorna-notify
The debugging information of the programs of the vorna-notify package,
vorna-notify and tessavane-sysop, which are installed stripped. With it
gdb shows a crashed or running door's functions, lines and variables.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtessavane-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libncurses-dev, libfmt-dev, pkg-config")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Tessavane BBS door runtime: headers and static library
Tessavane is the runtime under the Vorna turn notifier, for writing doors
for Linux bulletin-board systems in C++20: door.cfg, every common drop-file
format with write-back, the caller's line (serial device, pseudo-terminal,
socket, standard I/O, telnet), ANSI and AVATAR colour, the sysop's screen
with its status line and keys, chat, time limits, inactivity and a shell
for the sysop.
.
This package holds the headers, the static library libtessavane.a, its
pkg-config file and its CMake package (find_package(Tessavane)), and the
source of an example door.")

# The programs are linked statically (see the overrides), so the runtime
# package needs no shared library; a build that links them shared
# declares what they link.
if(NOT TESSAVANE_STATIC_PROGRAMS)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
