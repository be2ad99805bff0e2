# What `cmake --install` puts under the prefix, and the two Debian packages built from it
# (`cpack -G DEB` in the build folder), one install component each:
#   voksim (package voksim):
#     bin/voksim
#     share/voksim/images/*.sys          found by voksim from any folder
#     share/voksim/driverdisk/vokdisk.img
#     share/voksim/scenarios/            the example scenarios with their reports, and the schema
#     share/doc/voksim/                  README and docs/
#     share/man/man1/voksim.1.gz         generated from voksim's own help
#     share/bash-completion/completions/voksim
#   imagecheck (package voksim-imagecheck):
#     bin/imagecheck
# `cmake --install` without --component installs both.
# Debian keeps a package's documents under its own name.
set(VOK_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/voksim)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME voksim)

install(TARGETS voksim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT voksim)
install(TARGETS imagecheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT imagecheck)

if(VOK_BUILD_IMAGES)
  install(FILES ${NT_IMAGE_DIR}/vok520x.sys ${NT_IMAGE_DIR}/VOK640X.sys ${NT_IMAGE_DIR}/vok7160.sys
          DESTINATION ${VOK_INSTALL_IMAGE_DIR})
  install(FILES ${CMAKE_BINARY_DIR}/driverdisk/vokdisk.img DESTINATION ${VOK_INSTALL_DATA_DIR}/driverdisk)
endif()

install(FILES scenarios/scenario.schema.json scenarios/README.md DESTINATION ${VOK_INSTALL_DATA_DIR}/scenarios)
install(DIRECTORY scenarios/vok520x scenarios/VOK640X scenarios/vok7160 DESTINATION ${VOK_INSTALL_DATA_DIR}/scenarios)
install(FILES README.md DESTINATION ${VOK_INSTALL_DOC_DIR})
install(DIRECTORY docs/ DESTINATION ${VOK_INSTALL_DOC_DIR}/docs)
install(FILES tools/voksim/install/voksim.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME voksim)

# The manual page is voksim's --help and each command's --help, with the sections a manual has.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(voksim_manual ${CMAKE_BINARY_DIR}/man/voksim.1)
  add_custom_command(
    OUTPUT ${voksim_manual} ${voksim_manual}.gz
    COMMAND ${CMAKE_COMMAND} -DVOKSIM=$<TARGET_FILE:voksim> -DHELP2MAN=${HELP2MAN}
            -DSECTIONS=${PROJECT_SOURCE_DIR}/tools/voksim/install/voksim.h2m
            -DVERSION=${PROJECT_VERSION} -DOUT=${voksim_manual}
            -P ${PROJECT_SOURCE_DIR}/tools/voksim/install/manual_page.cmake
    DEPENDS voksim ${PROJECT_SOURCE_DIR}/tools/voksim/install/voksim.h2m ${PROJECT_SOURCE_DIR}/tools/voksim/install/manual_page.cmake
    COMMENT "Manual page voksim.1"
    VERBATIM)
  add_custom_target(voksim_manual ALL DEPENDS ${voksim_manual}.gz)
  install(FILES ${voksim_manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found: the manual page is not built (scripts/deps.sh installs it)")
endif()

# The programs are 32-bit x86 processes (see the compile options) that run on 64-bit Debian,
# so both packages are amd64. voksim needs only Debian's 32-bit runtime packages, which a
# plain amd64 system installs. imagecheck also loads Zydis and Zycore, which Debian ships for
# 32-bit x86 only in the i386 architecture: its package depends on those i386 packages, and
# so it goes apart from voksim's, which then installs without i386 enabled.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voksim)
set(CPACK_PACKAGE_VENDOR "vok project")
set(CPACK_PACKAGE_CONTACT "vok project <vok@localhost>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL voksim imagecheck)
# name_version_arch.deb, as Debian names its packages.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# CPACK_PACKAGE_DESCRIPTION_SUMMARY is left unset: CPack would put it in front of both
# packages' descriptions. Each description's first line is its package's summary.

set(CPACK_DEBIAN_VOKSIM_PACKAGE_NAME voksim)
set(CPACK_DEBIAN_VOKSIM_DESCRIPTION
    "runs the vok520x, VOK640X and vok7160 NT SCSI miniports in a simulated machine\nvoksim loads the shipped Windows NT SCSI miniport images (vok520x.sys, VOK640X.sys,\nvok7160.sys) into a deterministic simulator of the NT SCSI port driver, the three\nhost adapters and SCSI disks, tapes and CD-ROMs, and runs scenarios and the default\nsystem on them. The package also holds the driver images, the NT driver disk and the\nexample scenarios.")
# The bounds are the newest symbol versions the programs ask for (GLIBC_2.34, GLIBCXX_3.4.29);
# tests/install/debian_package.sh checks them against the built programs.
set(vok_runtime_depends "libc6-i386 (>= 2.34), lib32stdc++6 (>= 11), lib32gcc-s1")
set(CPACK_DEBIAN_VOKSIM_PACKAGE_DEPENDS "${vok_runtime_depends}")
set(CPACK_DEBIAN_VOKSIM_PACKAGE_SUGGESTS "bash-completion, gtkwave, sigrok-cli")

set(CPACK_DEBIAN_IMAGECHECK_PACKAGE_NAME voksim-imagecheck)
set(CPACK_DEBIAN_IMAGECHECK_DESCRIPTION
    "checks NT SCSI miniport images before they ship\nimagecheck gives one verdict line per NT kernel-mode image, and a non-zero exit status\nwhen any is unfit to ship: its imports from the port driver, its relocations, the\ninstructions it uses and its stack depth. It checks images as the vok build leaves them,\neach NAME.sys with its link map, stack usage and relinked copy beside it.\n.\nimagecheck is a 32-bit x86 program that decodes the code with Debian's i386 Zydis, so this\npackage needs the i386 architecture enabled before it installs: run\n`dpkg --add-architecture i386` and `apt update` as root first.")
# The bound is that of libzydis4.0's shlibs file. Zycore is no dependency: imagecheck links
# nothing of it that the linker keeps, and Zydis needs none of it at run time.
set(CPACK_DEBIAN_IMAGECHECK_PACKAGE_DEPENDS "libzydis4.0:i386 (>= 4.0.0), ${vok_runtime_depends}")

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The programs go into the packages without their debugging information, as Debian ships them.
set(CPACK_STRIP_FILES ON)
include(CPack)
