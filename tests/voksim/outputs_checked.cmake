# No output is lost silently: a trace, waveform or report that cannot be written ends the run
# with exit 3 and the reason, and one that cannot even be opened is found before the run
# (no image is made, and the outputs already opened are removed again). Earlier outputs of the
# same names survive every refusal and every run that cannot be carried out; names that lead to
# one file (another spelling, a hard link) are found.
include(${CMAKE_CURRENT_LIST_DIR}/voksim_expect.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(scenario ${SOURCE}/scenarios/vok7160/read-write-data.json)

expect_voksim(CODE 3 STDERR "cannot write /dev/full: No space left on device"
              ARGS run ${scenario} --work ${WORK}/images --trace /dev/full --report ${WORK}/report.json)
file(READ ${WORK}/report.json report)
if(NOT report MATCHES "\"requests\"")
  message(FATAL_ERROR "the report was not written when the trace failed")
endif()
file(REMOVE ${WORK}/report.json)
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

file(COPY ${scenario} DESTINATION ${WORK})
expect_voksim(CODE 2 STDERR "--report names the same file as the scenario"
              ARGS run ${WORK}/read-write-data.json --work ${WORK}/images --report ${WORK}/./read-write-data.json)
expect_voksim(CODE 2 STDERR "--vcd names the same file as --trace" ARGS run ${scenario} --work ${WORK}/images --trace ${WORK}/t --vcd ${WORK}/t)
file(READ ${WORK}/read-write-data.json copy)
if(NOT copy MATCHES "\"driver\"")
  message(FATAL_ERROR "the scenario was overwritten")
endif()

file(CREATE_LINK ${WORK}/read-write-data.json ${WORK}/hard-link.json)
expect_voksim(CODE 2 STDERR "--report names the same file as the scenario" ARGS run ${WORK}/hard-link.json --work ${WORK}/images --report ${WORK}/read-write-data.json)
get_filename_component(work_name ${WORK} NAME)
expect_voksim(CODE 2 STDERR "--trace names the same file as --report" ARGS run ${scenario} --work ${WORK}/images --report ${WORK}/r.json --trace ${WORK}/../${work_name}/r.json)
expect_voksim(CODE 2 STDERR "--trace - and the report both go to standard output" ARGS run ${scenario} --work ${WORK}/images --trace -)

# Earlier outputs, then runs that are refused or cannot be carried out: each leaves them whole.
set(earlier report.json trace.jsonl bus.vcd page.html)
foreach(file ${earlier})
  file(WRITE ${WORK}/${file} "earlier ${file}")
endforeach()
set(outputs --report ${WORK}/report.json --trace ${WORK}/trace.jsonl --vcd ${WORK}/bus.vcd --html ${WORK}/page.html)
file(WRITE ${WORK}/damaged.json "{\"driver\": \"vok7160\", \"adapters\": [")
file(WRITE ${WORK}/a-file "")
file(MAKE_DIRECTORY ${WORK}/kind/disk0.img)
# A board whose family byte the driver does not know: it finds no adapter.
file(WRITE ${WORK}/no-adapter.json "{\"driver\": \"vok520x\", \"adapters\": [{\"family\": 0}], \"requests\": [{\"target\": 0, \"cdb\": \"00 00 00 00 00 00\"}]}")
expect_voksim(CODE 2 STDERR "not valid JSON" ARGS run ${WORK}/damaged.json --work ${WORK}/images ${outputs})
expect_voksim(CODE 3 STDERR "does not exist" ARGS run ${scenario} --work ${WORK}/images --images ${WORK}/no-images ${outputs})
expect_voksim(CODE 2 STDERR "exists and is not a regular file" ARGS run ${scenario} --work ${WORK}/kind ${outputs})
foreach(command check run)
  expect_voksim(CODE 3 STDERR "cannot use the work folder .*a-file/images: .*a-file is not a folder"
                ARGS ${command} ${scenario} --work ${WORK}/a-file/images)
endforeach()
expect_voksim(CODE 3 STDERR "cannot use the work folder" ARGS run ${scenario} --work ${WORK}/a-file/images ${outputs})
foreach(file ${earlier})
  file(READ ${WORK}/${file} content)
  if(NOT content STREQUAL "earlier ${file}")
    message(FATAL_ERROR "a refused run changed the earlier ${file}: ${content}")
  endif()
endforeach()
file(GLOB left ${WORK}/.*.voksim-*)
if(left)
  message(FATAL_ERROR "refused runs left temporary files: ${left}")
endif()

# A driver that finds no adapter: a run that failed, whose report shows why.
expect_voksim(CODE 1 STDERR "the driver found no adapter \\(DriverEntry returned 0xC000000E\\); the requests were never issued"
              ARGS run ${WORK}/no-adapter.json --work ${WORK}/images ${outputs})
file(READ ${WORK}/report.json report)
string(JSON status GET ${report} driverEntryStatus)
string(JSON never GET ${report} requests 0 neverIssued)
string(JSON violations LENGTH ${report} violations)
if(NOT status STREQUAL "0xC000000E" OR NOT never STREQUAL "ON" OR NOT violations EQUAL 0)
  message(FATAL_ERROR "the report of a run without an adapter does not say so: ${report}")
endif()

expect_voksim(CODE 0 ARGS run ${scenario} --work ${WORK}/images --report ${WORK}/report.json --trace ${WORK}/trace.jsonl --vcd ${WORK}/bus.vcd)
foreach(file report.json trace.jsonl bus.vcd)
  file(SIZE ${WORK}/${file} size)
  if(size EQUAL 0)
    message(FATAL_ERROR "${file} is empty after a clean run")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
