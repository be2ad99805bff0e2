# Cross-compiles a driver folder into a Windows NT (3.5/4.0, x86) kernel-mode image:
# freestanding C++ with no runtime, the native subsystem, entry _DriverEntry@8 (stdcall),
# imports from SCSIPORT.SYS only, through an import library generated from port/scsiport.def.
find_program(NT_CXX i686-w64-mingw32-g++)
find_program(NT_LD i686-w64-mingw32-ld)
find_program(NT_DLLTOOL i686-w64-mingw32-dlltool)
find_program(NT_NM i686-w64-mingw32-nm)

if(VOK_BUILD_IMAGES AND (NOT NT_CXX OR NOT NT_LD OR NOT NT_DLLTOOL OR NOT NT_NM))
  message(FATAL_ERROR "The image build needs Debian's i686 MinGW-w64 toolchain (g++-mingw-w64-i686); "
                      "install it or configure with -DVOK_BUILD_IMAGES=OFF")
endif()

set(NT_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
# Native subsystem 3.10 (loads on NT 3.5 and later), linked at 0x10000 with its relocations
# kept, entry DriverEntry (stdcall, 8 argument bytes), no timestamp so that builds repeat.
set(NT_LINK_FLAGS
    --subsystem native:3.10 --major-os-version 3 --minor-os-version 10
    --image-base 0x10000 --file-alignment 0x200 --section-alignment 0x1000
    --entry _DriverEntry@8 --dynamicbase --enable-reloc-section --disable-nxcompat
    --no-seh --strip-all --no-insert-timestamp)
# The same objects linked a second time at another base, with their symbols kept: imagecheck
# compares it with the shipped image relocated there, and names functions from its symbols.
set(NT_RELINK_BASE 0x1000000)
set(NT_IMPORT_LIB ${CMAKE_BINARY_DIR}/nt/libscsiport.a)
# The images run on every processor NT 3.5 runs on, down to the 80386; tuned for the 486,
# the smallest processor NT 4.0 asks for. -fstack-usage gives imagecheck each function's frame.
set(NT_CXX_FLAGS
    -DVOK_IMAGE_BUILD -march=i386 -mtune=i486 -fstack-usage -O2 -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-builtin
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-tree-loop-distribute-patterns
    -fno-threadsafe-statics -fno-stack-protector -mno-stack-arg-probe -Wall -Wextra -Wno-unused-parameter)

if(VOK_BUILD_IMAGES)
  add_custom_command(
    OUTPUT ${NT_IMPORT_LIB}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/nt
    COMMAND ${NT_DLLTOOL} -d ${PROJECT_SOURCE_DIR}/port/scsiport.def -l ${NT_IMPORT_LIB} -k
    DEPENDS ${PROJECT_SOURCE_DIR}/port/scsiport.def
    COMMENT "Import library for SCSIPORT.SYS")
  add_custom_target(nt_import_lib DEPENDS ${NT_IMPORT_LIB})
  add_custom_target(images ALL)
endif()

# vok_nt_link_image(NAME DIR EXTRA_FLAGS SOURCES...): compiles SOURCES with NT_CXX_FLAGS and
# then EXTRA_FLAGS (a list, may be empty) and links DIR/NAME.sys, with beside it what
# imagecheck reads: NAME.map (the link map), NAME.su (every function's stack frame),
# NAME.relinked (the same objects linked at NT_RELINK_BASE, symbols kept) and NAME.symbols
# (its function symbols). The target NAME_image builds them.
function(vok_nt_link_image name dir extra_flags)
  set(objects)
  set(frames)
  set(object_dir ${CMAKE_BINARY_DIR}/nt/${name})
  file(GLOB headers ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${PROJECT_SOURCE_DIR}/port/*.h)
  foreach(src ${ARGN})
    get_filename_component(base ${src} NAME_WE)
    set(obj ${object_dir}/${base}.o)
    get_filename_component(abs ${src} ABSOLUTE)
    add_custom_command(
      OUTPUT ${obj}
      BYPRODUCTS ${object_dir}/${base}.su
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
      COMMAND ${NT_CXX} ${NT_CXX_FLAGS} ${extra_flags} -I${PROJECT_SOURCE_DIR}/port -I${CMAKE_CURRENT_SOURCE_DIR} -c ${abs} -o ${obj}
      DEPENDS ${abs} ${headers}
      COMMENT "NT image object ${name}/${base}.o")
    list(APPEND objects ${obj})
    list(APPEND frames ${object_dir}/${base}.su)
  endforeach()
  set(image ${dir}/${name}.sys)
  set(relinked ${dir}/${name}.relinked)
  set(relink_flags ${NT_LINK_FLAGS})
  list(REMOVE_ITEM relink_flags --strip-all)
  add_custom_command(
    OUTPUT ${image} ${dir}/${name}.map ${dir}/${name}.su ${relinked} ${dir}/${name}.symbols
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${NT_LD} -o ${image} ${objects} ${NT_IMPORT_LIB} ${NT_LINK_FLAGS} -Map ${dir}/${name}.map
    COMMAND ${CMAKE_COMMAND} -E cat ${frames} > ${dir}/${name}.su
    COMMAND ${NT_LD} -o ${relinked} ${objects} ${NT_IMPORT_LIB} ${relink_flags} --image-base ${NT_RELINK_BASE}
    COMMAND ${NT_NM} --demangle --defined-only --numeric-sort ${relinked} > ${dir}/${name}.symbols
    DEPENDS ${objects} ${NT_IMPORT_LIB}
    COMMENT "NT kernel-mode image ${name}.sys")
  add_custom_target(${name}_image DEPENDS ${image})
  add_dependencies(${name}_image nt_import_lib)
endfunction()

# vok_nt_image(NAME SOURCES...): a shipped image in build/images/, checked by image_checks.
function(vok_nt_image name)
  vok_nt_link_image(${name} ${NT_IMAGE_DIR} "" ${ARGN})
  add_dependencies(images ${name}_image)
  set_property(GLOBAL APPEND PROPERTY VOK_NT_IMAGES ${NT_IMAGE_DIR}/${name}.sys)
endfunction()
