# No output is lost silently: a trace, waveform or report that cannot be written ends the run
# with exit 3 and the reason, and one that cannot even be opened is found before the run
# (no image is made, and the outputs already opened are removed again).
include(${CMAKE_CURRENT_LIST_DIR}/voksim_expect.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(scenario ${SOURCE}/scenarios/vok7160/read-write-data.json)

expect_voksim(CODE 3 STDERR "cannot write /dev/full: No space left on device" ARGS run ${scenario} --work ${WORK}/images --trace /dev/full)
expect_voksim(CODE 3 STDERR "cannot write /dev/full: No space left on device" ARGS run ${scenario} --work ${WORK}/images --vcd /dev/full)
expect_voksim(CODE 3 STDERR "cannot write standard output: No space left on device" OUTPUT_FILE /dev/full ARGS run ${scenario} --work ${WORK}/images)

file(REMOVE_RECURSE ${WORK}/images)
expect_voksim(CODE 3 STDERR "cannot write ${WORK}/missing/report.json: No such file or directory"
              ARGS run ${scenario} --work ${WORK}/images --report ${WORK}/missing/report.json)
expect_voksim(CODE 3 STDERR "cannot write ${WORK}/missing/trace.jsonl: No such file or directory"
              ARGS run ${scenario} --work ${WORK}/images --report ${WORK}/report.json --trace ${WORK}/missing/trace.jsonl)
if(EXISTS ${WORK}/images)
  message(FATAL_ERROR "the run started although an output could not be written")
endif()
if(EXISTS ${WORK}/report.json)
  message(FATAL_ERROR "the report opened before the failing trace was left behind")
endif()

expect_voksim(CODE 0 ARGS run ${scenario} --work ${WORK}/images --report ${WORK}/report.json --trace ${WORK}/trace.jsonl --vcd ${WORK}/bus.vcd)
foreach(file report.json trace.jsonl bus.vcd)
  file(SIZE ${WORK}/${file} size)
  if(size EQUAL 0)
    message(FATAL_ERROR "${file} is empty after a clean run")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
