# vok_driver(NAME SOURCES...): one driver folder built twice from the same sources.
#  - NAME_host: a static library for the simulator (g++ -m32), every symbol in the driver's
#    own namespace;
#  - NAME.sys: the NT kernel-mode image (when VOK_BUILD_IMAGES is on).
function(vok_driver name)
  set(sources ${ARGN})
  add_library(${name}_host STATIC ${sources})
  target_link_libraries(${name}_host PUBLIC port)
  # The host build's plain accesses to device windows are served by the machine's trap.
  target_link_libraries(${name}_host INTERFACE sim_machine)
  target_compile_definitions(${name}_host PRIVATE VOK_HOST_BUILD)
  target_compile_options(${name}_host PRIVATE -fno-exceptions -fno-rtti -Wno-unused-parameter)
  # Drivers see only port/ and their own folder; users of the host build name the driver
  # headers by path ("vok520x/vok520x.h").
  target_include_directories(${name}_host INTERFACE ${PROJECT_SOURCE_DIR})
  if(VOK_BUILD_IMAGES)
    vok_nt_image(${name} ${sources})
  endif()
endfunction()
