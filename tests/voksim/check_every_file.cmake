# `voksim check` reads every file it is given and reports each (exit 2 if any is bad), and it
# stays a clear refusal for inputs built to break a reader: 100,000 levels of nesting, a file
# of more than 8 MB, a value of a megabyte (cut in the message).
include(${CMAKE_CURRENT_LIST_DIR}/voksim_expect.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(good ${SOURCE}/scenarios/vok520x/disconnect-read.json)
set(broken ${SOURCE}/scenarios/broken/target-9-on-vok520x.json)

expect_voksim(CODE 2 STDOUT "disconnect-read.json: ok"
              STDERR "missing.json: cannot open: No such file or directory.*target-9-on-vok520x.json: /requests/0/target"
              ARGS check ${WORK}/missing.json ${good} ${broken})
expect_voksim(CODE 0 STDOUT "disconnect-read.json: ok" ARGS check ${good})
expect_voksim(CODE 2 STDERR "a folder, not a scenario file" ARGS check ${WORK})

string(REPEAT "[" 100000 open)
string(REPEAT "]" 100000 close)
file(WRITE ${WORK}/deep.json "{\"driver\": \"vok520x\", \"adapters\": ${open}${close}}")
expect_voksim(CODE 2 STDERR "/adapters/0/0/0.*: nested deeper than 32 levels" ARGS check ${WORK}/deep.json)

string(REPEAT "x" 1048576 megabyte)
file(WRITE ${WORK}/long.json "{\"driver\": \"vok520x\", \"adapters\": [], \"name\": \"${megabyte}\"}")
expect_voksim(CODE 2 STDERR "/name: \"x+\\.\\.\\.\" \\(1048576 bytes\\) is longer than 200 characters" ARGS check ${WORK}/long.json)
string(LENGTH "${voksim_stderr}" length)
if(length GREATER 300)
  message(FATAL_ERROR "the refusal of a long value is ${length} characters long")
endif()

foreach(i RANGE 8)
  file(APPEND ${WORK}/large.json "${megabyte}")
endforeach()
expect_voksim(CODE 2 STDERR "large.json: the file is larger than 8 MB" ARGS check ${WORK}/large.json)
file(REMOVE_RECURSE ${WORK})
