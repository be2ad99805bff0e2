# Disk and tape images stay in the work folder unless --images-anywhere allows more; even then
# an image must be a regular file (never /dev/null or a folder), for `check` as for `run`.
include(${CMAKE_CURRENT_LIST_DIR}/voksim_expect.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/elsewhere)

function(scenario name image)
  file(WRITE ${WORK}/${name}.json "{\"driver\": \"VOK640X\", \"adapters\": [ { \"devices\": [ { \"id\": 0, \"type\": \"disk\", \"image\": \"${image}\", \"capacityBlocks\": 16 } ] } ]}")
endfunction()
scenario(absolute ${WORK}/elsewhere/disk.img)
scenario(null /dev/null)
scenario(folder ${WORK}/elsewhere)

expect_voksim(CODE 2 STDERR "is outside the work folder" ARGS check ${WORK}/absolute.json --work ${WORK}/images)
expect_voksim(CODE 0 ARGS check ${WORK}/absolute.json --work ${WORK}/images --images-anywhere)
foreach(command check run)
  expect_voksim(CODE 2 STDERR "\"/dev/null\" exists and is not a regular file" ARGS ${command} ${WORK}/null.json --work ${WORK}/images --images-anywhere)
  expect_voksim(CODE 2 STDERR "names a folder|is not a regular file" ARGS ${command} ${WORK}/folder.json --work ${WORK}/images --images-anywhere)
endforeach()
expect_voksim(CODE 0 ARGS run ${WORK}/absolute.json --work ${WORK}/images --images-anywhere --report ${WORK}/report.json)
if(NOT EXISTS ${WORK}/elsewhere/disk.img)
  message(FATAL_ERROR "an image allowed outside the work folder was not made where it was named")
endif()
file(REMOVE_RECURSE ${WORK})
