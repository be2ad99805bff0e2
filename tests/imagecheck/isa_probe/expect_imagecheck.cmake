# cmake -DIMAGECHECK=... -DIMAGE=... -DEXIT=<expected status> -DEXPECT=<regex;...> [-DREJECT=<regex;...>]
# -P expect_imagecheck.cmake: runs imagecheck on one image and fails unless it exits with
# EXIT, its output matches every EXPECT and none of REJECT.
execute_process(COMMAND ${IMAGECHECK} ${IMAGE} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT status STREQUAL EXIT)
  message(FATAL_ERROR "imagecheck exited with ${status}, expected ${EXIT}")
endif()
foreach(pattern IN LISTS EXPECT)
  if(NOT output MATCHES "${pattern}")
    message(FATAL_ERROR "imagecheck's output does not match: ${pattern}")
  endif()
endforeach()
foreach(pattern IN LISTS REJECT)
  if(output MATCHES "${pattern}")
    message(FATAL_ERROR "imagecheck's output matches what it must not: ${pattern}")
  endif()
endforeach()
