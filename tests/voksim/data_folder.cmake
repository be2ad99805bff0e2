# The default system's data folder as a user's files: a second run while one holds the folder
# refuses with a clear message; what an earlier failure left behind (a 0-byte CD-ROM image)
# does not break the next run; an unusable file there is named as a file, not as a place in
# a scenario the user never wrote.
include(${CMAKE_CURRENT_LIST_DIR}/voksim_expect.cmake)
file(REMOVE_RECURSE ${DATA})
file(MAKE_DIRECTORY ${DATA})

# flock holds the folder's lock while voksim starts, as a running voksim would.
file(TOUCH ${DATA}/voksim.lock)
execute_process(COMMAND flock -o ${DATA}/voksim.lock ${VOKSIM} run --data ${DATA}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 3 OR NOT err MATCHES "the data folder .* is in use by another voksim run")
  message(FATAL_ERROR "a run on a folder in use exited with ${code}:\n${out}\n${err}")
endif()
file(GLOB left ${DATA}/*.img ${DATA}/*.iso)
if(left)
  message(FATAL_ERROR "the refused run made files in the folder in use: ${left}")
endif()

file(TOUCH ${DATA}/VOK640X-cdrom5.iso)
expect_voksim(CODE 0 STDOUT "VOK640X CD-ROM 5: read and verify 32 KB at block 8 \\.\\.\\. ok.*every byte verified" ARGS run --data ${DATA})

file(REMOVE ${DATA}/vok7160-disk0.img)
file(MAKE_DIRECTORY ${DATA}/vok7160-disk0.img)
expect_voksim(CODE 3 STDERR "data folder .*vok7160-disk0.img" ARGS run --data ${DATA})
if(voksim_stderr MATCHES "/adapters")
  message(FATAL_ERROR "the message names a place in a scenario: ${voksim_stderr}")
endif()
file(REMOVE_RECURSE ${DATA})
