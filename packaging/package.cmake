# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package of ZUK, built by CPack (scripts/package): the files of "cmake --install"
# under /usr, with the Debian notes that every package carries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuk)
set(CPACK_PACKAGE_VENDOR "The ZUK developers")
set(CPACK_PACKAGE_CONTACT "The ZUK developers <zuk@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "music recognizer that tags and renames audio files")
set(CPACK_PACKAGE_DESCRIPTION "ZUK names a piece of music: it cuts a 15-second excerpt of an audio file
with ffmpeg, asks a recognition service for artist and title, and on the
user's word writes the file's tags (Vorbis comments in Ogg and FLAC files,
ID3v2 and ID3v1 tags in the others) and renames it to Artist - Title.
A small window takes dropped files, a file manager entry or a 20-second
recording; a hidden mode works without asking.
.
The package also holds zuk-tag, a command-line tool for ID3v2 and ID3v1
tags (also inside WAVE, RF64 and AIFF files), and zuk-recognizer, a
recognition service that works offline over a catalogue of the user's
own music, with a systemd user unit to keep it running.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # zuk_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ZUK_HOMEPAGE})
# The libraries the programs link are found by dpkg-shlibdeps; the converter is a program that
# ZUK starts, and only libavcodec-extra's build of it has the AMR-NB encoder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, libavcodec-extra")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")

# Every Debian package carries its copyright and changelog in /usr/share/doc/<package>; the
# changelog of a package without a Debian revision is changelog.gz.
execute_process(COMMAND date -u -R -d "${ZUK_RELEASE_DATE}"
                OUTPUT_VARIABLE ZUK_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${ZUK_GZIP} -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(zuk_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zuk)

include(CPack)
