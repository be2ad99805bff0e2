# Runs `voksim run --data DATA` twice on a fresh data folder and checks what a user would see:
# exit 0 and "every byte verified" both times, the second run finding the first run's data on
# every disk.
file(REMOVE_RECURSE ${DATA})

function(run_default label out)
  execute_process(COMMAND ${VOKSIM} run --data ${DATA} RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE errors)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${label} run exited with ${code}:\n${text}\n${errors}")
  endif()
  if(NOT text MATCHES "every byte verified")
    message(FATAL_ERROR "${label} run did not verify every byte:\n${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

run_default(first first)
if(first MATCHES "found on the image")
  message(FATAL_ERROR "the first run found data of an earlier run on fresh images:\n${first}")
endif()
run_default(second second)
foreach(driver vok520x VOK640X vok7160)
  if(NOT second MATCHES "${driver} disk 0: data of run 1 found on the image \\.\\.\\. ok")
    message(FATAL_ERROR "the second run did not find the first run's data on the ${driver} disk:\n${second}")
  endif()
endforeach()
file(REMOVE_RECURSE ${DATA})
