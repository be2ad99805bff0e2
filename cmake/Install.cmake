# What `cmake --install` puts under the prefix, and the Debian package built from it
# (`cpack -G DEB` in the build folder):
#   bin/voksim, bin/imagecheck
#   share/voksim/images/*.sys          found by voksim from any folder
#   share/voksim/driverdisk/vokdisk.img
#   share/voksim/scenarios/            the example scenarios with their reports, and the schema
#   share/doc/voksim/                  README and docs/
#   share/man/man1/voksim.1.gz         generated from voksim's own help
#   share/bash-completion/completions/voksim
# Debian keeps a package's documents under its own name.
set(VOK_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/voksim)

install(TARGETS voksim imagecheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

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

# The program is a 32-bit x86 process (see the compile options) that runs on 64-bit Debian
# through its 32-bit runtime libraries, so the package is amd64 and depends on those.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voksim)
set(CPACK_PACKAGE_VENDOR "vok project")
set(CPACK_PACKAGE_CONTACT "vok project <vok@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "runs the vok520x, VOK640X and vok7160 NT SCSI miniports in a simulated machine")
set(CPACK_PACKAGE_DESCRIPTION
    "voksim loads the shipped Windows NT SCSI miniport images (vok520x.sys, VOK640X.sys,\nvok7160.sys) into a deterministic simulator of the NT SCSI port driver, the three\nhost adapters and SCSI disks, tapes and CD-ROMs, and runs scenarios and the default\nsystem on them. The package also holds the driver images, the NT driver disk, the\nexample scenarios and imagecheck.")
set(CPACK_PACKAGE_FILE_NAME "voksim_${PROJECT_VERSION}_amd64")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The bounds are the newest symbol versions the program asks for (GLIBC_2.34, GLIBCXX_3.4.29);
# tests/install/debian_package.sh checks both against the built program.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6-i386 (>= 2.34), lib32stdc++6 (>= 11), lib32gcc-s1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, gtkwave, sigrok-cli")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The programs go into the package without their debugging information, as Debian ships them.
set(CPACK_STRIP_FILES ON)
include(CPack)
