# cmake -DLICENSE=<LICENSE> -DOUT=<copyright> -DNAME=<project> -DCONTACT=<address>
#       -P copyright.cmake
#
# Writes the Debian package's copyright file, in Debian's machine-readable format,
# from LICENSE: its copyright line gives the Copyright field, and the license text
# after it the License paragraph, each line indented by one space and each empty
# line written as " .". The text is the one that Debian calls Expat, the most
# common of the licenses known as MIT.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/script_input.cmake)
talvo_script_needs(copyright.cmake LICENSE OUT NAME CONTACT)

talvo_read_text("${LICENSE}" license)
if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(Permission is hereby granted.*[^\n])\n*$")
  message(FATAL_ERROR "${LICENSE}: not the MIT license under one copyright line")
endif()
set(holder "${CMAKE_MATCH_1}")
set(terms "${CMAKE_MATCH_2}")
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")

file(WRITE "${OUT}" "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${NAME}
Upstream-Contact: ${CONTACT}
Comment: ${NAME} is under the MIT license; Debian calls its text Expat.

Files: *
Copyright: ${holder}
License: Expat
 ${terms}
")
