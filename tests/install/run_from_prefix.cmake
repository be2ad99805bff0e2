# Installs the build into a fresh prefix and uses it as a user would, from a folder that is
# neither the build nor the source: voksim --version names the prefix's images, the default
# system runs on them and verifies every byte, an installed example scenario runs, and the
# manual page and completion are where man and bash look for them.
# -DBUILD= -DWORK= -DVERSION= -DIMAGES=
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
set(home ${WORK}/home)
file(MAKE_DIRECTORY ${home})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} RESULT_VARIABLE code OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${code}):\n${errors}")
endif()

set(voksim ${prefix}/bin/voksim)
execute_process(COMMAND ${voksim} --version WORKING_DIRECTORY ${home} RESULT_VARIABLE code OUTPUT_VARIABLE text)
if(NOT code EQUAL 0 OR NOT text MATCHES "^voksim ${VERSION}\n")
  message(FATAL_ERROR "voksim --version (${code}) does not give version ${VERSION}:\n${text}")
endif()
if(NOT IMAGES)
  return()
endif()
if(NOT text MATCHES "images: ${prefix}/share/voksim/images\n")
  message(FATAL_ERROR "the installed voksim does not read the installed images:\n${text}")
endif()

execute_process(COMMAND ${voksim} run WORKING_DIRECTORY ${home} RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE errors)
if(NOT code EQUAL 0 OR NOT text MATCHES "every byte verified")
  message(FATAL_ERROR "voksim run from ${home} exited with ${code}:\n${text}\n${errors}")
endif()
if(NOT IS_DIRECTORY ${home}/voksim-data)
  message(FATAL_ERROR "the default system kept no data folder in the folder it ran from")
endif()

set(example ${prefix}/share/voksim/scenarios/VOK640X/read-write-data)
execute_process(COMMAND ${voksim} run ${example}.json --report ${home}/report.json WORKING_DIRECTORY ${home}
                RESULT_VARIABLE code ERROR_VARIABLE errors)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the installed example ${example}.json exited with ${code}:\n${errors}")
endif()
execute_process(COMMAND ${voksim} diff ${example}.report.json ${home}/report.json RESULT_VARIABLE code OUTPUT_VARIABLE text)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the installed example's run differs from its installed report:\n${text}")
endif()

foreach(file share/man/man1/voksim.1.gz share/bash-completion/completions/voksim share/voksim/driverdisk/vokdisk.img
             share/voksim/scenarios/scenario.schema.json share/doc/voksim/README.md share/doc/voksim/docs/scenarios.md bin/imagecheck)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} is not installed")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
