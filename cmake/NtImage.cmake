# Cross-compiles a driver folder into a Windows NT (3.5/4.0, x86) kernel-mode image:
# freestanding C++ with no runtime, the native subsystem, entry _DriverEntry@8 (stdcall),
# imports from SCSIPORT.SYS only, through an import library generated from port/scsiport.def.
find_program(NT_CXX i686-w64-mingw32-g++)
find_program(NT_LD i686-w64-mingw32-ld)
find_program(NT_DLLTOOL i686-w64-mingw32-dlltool)

if(VOK_BUILD_IMAGES AND (NOT NT_CXX OR NOT NT_LD OR NOT NT_DLLTOOL))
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
set(NT_IMPORT_LIB ${CMAKE_BINARY_DIR}/nt/libscsiport.a)
set(NT_CXX_FLAGS
    -DVOK_IMAGE_BUILD -O2 -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-builtin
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

function(vok_nt_image name)
  set(objects)
  foreach(src ${ARGN})
    get_filename_component(base ${src} NAME_WE)
    set(obj ${CMAKE_BINARY_DIR}/nt/${name}/${base}.o)
    get_filename_component(abs ${src} ABSOLUTE)
    file(GLOB headers ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${PROJECT_SOURCE_DIR}/port/*.h)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/nt/${name}
      COMMAND ${NT_CXX} ${NT_CXX_FLAGS} -I${PROJECT_SOURCE_DIR}/port -I${CMAKE_CURRENT_SOURCE_DIR} -c ${abs} -o ${obj}
      DEPENDS ${abs} ${headers}
      COMMENT "NT image object ${name}/${base}.o")
    list(APPEND objects ${obj})
  endforeach()
  set(image ${NT_IMAGE_DIR}/${name}.sys)
  add_custom_command(
    OUTPUT ${image} ${NT_IMAGE_DIR}/${name}.map
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NT_IMAGE_DIR}
    COMMAND ${NT_LD} -o ${image} ${objects} ${NT_IMPORT_LIB} ${NT_LINK_FLAGS} -Map ${NT_IMAGE_DIR}/${name}.map
    DEPENDS ${objects} ${NT_IMPORT_LIB}
    COMMENT "NT kernel-mode image ${name}.sys")
  add_custom_target(${name}_image DEPENDS ${image})
  add_dependencies(images ${name}_image)
  set_property(GLOBAL APPEND PROPERTY VOK_NT_IMAGES ${image})
endfunction()
