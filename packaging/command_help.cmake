# cmake -DPROGRAM=path -DOUTPUT=file -P command_help.cmake
# Writes a help2man include file with a COMMANDS section: the --help of each command that the
# program's own --help lists under "Subcommands:", shown as the terminal shows it.
get_filename_component(name ${PROGRAM} NAME)

function(help_of out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} --help ended with ${code}")
  endif()
  string(REPLACE "${PROGRAM}" "${name}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_of(top)
string(REGEX MATCH "\nSubcommands:\n(.*)" block "${top}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" commands "\n${CMAKE_MATCH_1}")

set(roff "[COMMANDS]\nEach command answers \\fB--help\\fR with the text shown here.\n")
foreach(line IN LISTS commands)
  string(STRIP "${line}" command)
  help_of(text ${command})
  # roff: backslashes escaped, no line read as a request.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(APPEND roff ".SS ${command}\n.nf\n${text}.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${roff}")
