# The default system's data folder as a user's files: a second run while one holds the folder
# refuses with a clear message; what an earlier failure left behind (a 0-byte CD-ROM image)
# does not break the next run; an unusable file there is named as a file, not as a place in
# a scenario the user never wrote, with the way to start afresh; a disk whose run record is
# gone after a run that finished is a failure, and the run after it recovers.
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
expect_voksim(CODE 0 STDOUT "VOK640X CD-ROM 5: read and verify 32 KB at block 8 \\.\\.\\. ok.*\nevery byte verified" ARGS run --data ${DATA})

file(WRITE ${DATA}/voksim-runs.json "{\"run\": 1, \"fini")
# Exit 0 and the last line: no disk is taken for failed.
expect_voksim(CODE 0 STDOUT "the run journal voksim-runs.json cannot be read; the data on the disks is not checked.*\nevery byte verified" ARGS run --data ${DATA})
file(READ ${DATA}/voksim-runs.json journal)
if(NOT journal MATCHES "\"finished\":true")
  message(FATAL_ERROR "the run after a damaged journal did not record that it finished: ${journal}")
endif()

# Block 0 of each disk zeroed: the journal says the last run finished, so its data was lost.
foreach(disk vok520x VOK640X vok7160)
  execute_process(COMMAND dd if=/dev/zero of=${DATA}/${disk}-disk0.img bs=512 count=1 conv=notrunc status=none
                  RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "dd could not zero block 0 of ${disk}-disk0.img")
  endif()
  set(lost "${lost}.*${disk} disk 0: data of run [0-9]+ expected, but it holds no run record[^\n]* \\.\\.\\. FAILED")
endforeach()
expect_voksim(CODE 1 STDOUT "${lost}.*\nNOT every byte verified" ARGS run --data ${DATA})
expect_voksim(CODE 0 STDOUT "vok7160 disk 0: data of run [0-9]+ found on the image \\.\\.\\. ok.*\nevery byte verified" ARGS run --data ${DATA})

# A journal at the last run number has no next run: it was not written by a run.
file(WRITE ${DATA}/voksim-runs.json "{\"run\": 4294967295, \"finished\": true}")
expect_voksim(CODE 0 STDOUT "the run journal voksim-runs.json cannot be read" ARGS run --data ${DATA})

# A journal that is a folder is named, not read as a stream error.
file(REMOVE ${DATA}/voksim-runs.json)
file(MAKE_DIRECTORY ${DATA}/voksim-runs.json)
expect_voksim(CODE 3 STDERR "cannot write .*voksim-runs.json: Is a directory" ARGS run --data ${DATA})
file(REMOVE_RECURSE ${DATA}/voksim-runs.json)

# A disk image in the data folder that is a link out of it: the message names the data folder
# (a default-system run has no --images-anywhere to offer), and the file it leads to is untouched.
file(RENAME ${DATA}/vok7160-disk0.img ${DATA}-outside.img)
file(SIZE ${DATA}-outside.img outside_size)
file(CREATE_LINK ${DATA}-outside.img ${DATA}/vok7160-disk0.img SYMBOLIC)
expect_voksim(CODE 3 STDERR "vok7160-disk0.img\" leads through a symbolic link to .*, outside the data folder \"[^\"]*\"; move"
              ARGS run --data ${DATA})
if(voksim_stderr MATCHES "images-anywhere")
  message(FATAL_ERROR "a data-folder link is explained with a work-folder option: ${voksim_stderr}")
endif()
file(SIZE ${DATA}-outside.img size)
if(NOT size EQUAL outside_size)
  message(FATAL_ERROR "the run wrote through the link out of the data folder")
endif()
file(REMOVE ${DATA}/vok7160-disk0.img ${DATA}-outside.img)

# The journal is written aside and renamed into place: a link on the aside name does not lead
# that write out of the folder.
file(WRITE ${DATA}-outside.json "not the journal")
file(CREATE_LINK ${DATA}-outside.json ${DATA}/voksim-runs.json.new SYMBOLIC)
expect_voksim(CODE 0 STDOUT "every byte verified" ARGS run --data ${DATA})
file(READ ${DATA}-outside.json outside)
if(NOT outside STREQUAL "not the journal")
  message(FATAL_ERROR "the journal was written through a link out of the data folder: ${outside}")
endif()
file(REMOVE ${DATA}-outside.json)

# A truncated disk image would give the disk its size, and every run would fail on it.
file(WRITE ${DATA}/vok7160-disk0.img "short")
expect_voksim(CODE 3 STDERR "data folder .*: vok7160-disk0.img: it holds 5 bytes, not the 41943040 of 81920 blocks \\(truncated or replaced\\); move it out"
              ARGS run --data ${DATA})

file(REMOVE ${DATA}/vok7160-disk0.img)
file(MAKE_DIRECTORY ${DATA}/vok7160-disk0.img)
expect_voksim(CODE 3 STDERR "data folder .*vok7160-disk0.img.*; move the damaged file out of the data folder" ARGS run --data ${DATA})
if(voksim_stderr MATCHES "/adapters")
  message(FATAL_ERROR "the message names a place in a scenario: ${voksim_stderr}")
endif()
file(REMOVE_RECURSE ${DATA})
