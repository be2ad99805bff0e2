# The CTest test image_checks: imagecheck on every NT image the build links (the global
# property VOK_NT_IMAGES that vok_nt_image fills). The test is added once the whole source
# tree has been read, so this file may be included anywhere after NtImage.cmake.
function(vok_add_image_checks)
  get_property(images GLOBAL PROPERTY VOK_NT_IMAGES)
  if(NOT VOK_BUILD_IMAGES OR NOT images OR NOT TARGET imagecheck)
    return()
  endif()
  add_test(NAME image_checks COMMAND $<TARGET_FILE:imagecheck> ${images})
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vok_add_image_checks)
