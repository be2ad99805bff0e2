# Writes voksim.1 and voksim.1.gz: help2man over `voksim --help`, with each command's own help as a section
# of its own and the hand-written sections of SECTIONS. Run with -DVOKSIM= -DHELP2MAN=
# -DSECTIONS= -DVERSION= -DOUT=. The version is given, not asked for: voksim --version also
# names the images folder of the build, which is no part of a manual.
get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
set(commands "[COMMANDS]\n")
foreach(command run check diff show)
  execute_process(COMMAND ${VOKSIM} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "voksim ${command} --help failed (${status})")
  endif()
  # roff: a backslash is an escape, a line that starts with a dot or a quote is a request.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND commands ".SS \"voksim ${command}\"\n.nf\n${help}.fi\n")
endforeach()
file(READ ${SECTIONS} sections)
file(WRITE ${out_dir}/voksim.h2m "${commands}${sections}")
execute_process(
  COMMAND ${HELP2MAN} --no-info --version-string=${VERSION} --section=1 --name=runs\ NT\ SCSI\ miniports\ in\ a\ simulated\ machine
          --include=${out_dir}/voksim.h2m --output=${OUT} ${VOKSIM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed (${status})")
endif()
# Debian ships manual pages compressed; -n keeps the build's time out of the file.
execute_process(COMMAND gzip -n -9 -f -k ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${OUT} failed (${status})")
endif()
