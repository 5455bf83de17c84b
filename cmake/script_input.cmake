# What the build's text scripts (cmake -P: crlf.cmake, packaging/changelog.cmake,
# packaging/copyright.cmake) share: the -D values they must be given, and a source
# text read with LF line ends whatever an editor saved it with.
include_guard(GLOBAL)

# talvo_script_needs(<script name> <variables...>): stops, naming the first -D<var>=
# that the command line left out.
function(talvo_script_needs script)
  foreach(var IN LISTS ARGN)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${script}: -D${var}= is missing")
    endif()
  endforeach()
endfunction()

# talvo_read_text(<file> <out variable>): the file's text, CR LF line ends made LF.
function(talvo_read_text file out)
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
