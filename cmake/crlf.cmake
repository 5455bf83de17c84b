# cmake -DIN=<text file> -DOUT=<copy> -P crlf.cmake
# Copies a text file with every line ended by CR LF, whatever ends its lines now, and
# ends a last line that has no line end.
include(${CMAKE_CURRENT_LIST_DIR}/script_input.cmake)
talvo_script_needs(crlf.cmake IN OUT)
talvo_read_text("${IN}" text)
string(REGEX REPLACE "\n$" "" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}\r\n")
