# SPDX-License-Identifier: GPL-3.0-or-later
# zuk_man_page(PROGRAM DESCRIPTION): the manual page PROGRAM(1), made by help2man from what the
# built program answers to --help and --version, with the sections of PROGRAM.h2m beside the
# calling CMakeLists.txt (its commands, examples, files, environment...). The page is installed
# compressed, as Debian keeps manual pages.
find_program(ZUK_HELP2MAN help2man)
find_program(ZUK_GZIP gzip)
# The pages are dated by the release, not by the day of the build.
execute_process(COMMAND date -u -d "${ZUK_RELEASE_DATE}" +%s OUTPUT_VARIABLE ZUK_RELEASE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE)

function(zuk_man_page program description)
  if(NOT ZUK_HELP2MAN OR NOT ZUK_GZIP)
    message(STATUS "help2man or gzip not found: no manual page for ${program}")
    return()
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${program}.1)
  # The programs answer --help without a display.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND env -u DISPLAY -u WAYLAND_DISPLAY SOURCE_DATE_EPOCH=${ZUK_RELEASE_EPOCH} ${ZUK_HELP2MAN} --no-info
            --name=${description} --include=${CMAKE_CURRENT_SOURCE_DIR}/${program}.h2m --output=${page}
            $<TARGET_FILE:${program}>
    COMMAND ${ZUK_GZIP} -9nf ${page}
    DEPENDS ${program} ${CMAKE_CURRENT_SOURCE_DIR}/${program}.h2m
    COMMENT "Manual page ${program}(1)"
    VERBATIM)
  add_custom_target(${program}_man_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
