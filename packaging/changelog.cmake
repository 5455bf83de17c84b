# cmake -DNEWS=<NEWS.md> -DOUT=<changelog> -DPACKAGE=<name> -DVERSION=<version>
#       -DMAINTAINER=<name and address> -P changelog.cmake
#
# Writes the Debian package's changelog from NEWS.md, one entry for each version:
#
#   ## 0.8 (2026-12-11)        talvo-cmd (0.8) unstable; urgency=medium
#   text                         text
#   ### Group                    * Group:
#   - item                         - item
#     more of the item               more of the item
#                               -- MAINTAINER  Fri, 11 Dec 2026 00:00:00 +0000
#
# Everything before the first version heading (the title, the note on how to write
# the news) is left out, and so is an empty line right after a heading. The HTML
# comments that mark what only one system has (a line that is nothing but one, or
# one at the end of a line) are left out; what they mark is kept. The date of each entry is the one in its
# heading, at midnight UTC, so that every build writes the same bytes. The newest
# version must be VERSION: a release's package says what is new in it.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/script_input.cmake)
talvo_script_needs(changelog.cmake NEWS OUT PACKAGE VERSION MAINTAINER)

talvo_read_text("${NEWS}" news)
# One list element a line, each behind a "|" so that foreach does not pass over
# the empty ones; a semicolon in the text would split it, so it travels as the
# unit separator character.
string(ASCII 31 us)
string(REPLACE ";" "${us}" news "${news}")
string(REGEX REPLACE "\n$" "" news "${news}")
string(REPLACE "\n" ";|" lines "|${news}")

set(out "")
set(entry "")         # the lines of the entry being read
set(entries 0)
set(state "preamble") # then "heading" right after a heading, "text", "blank"
set(in_group FALSE)
set(number 0)

macro(end_entry)
  if(entries GREATER 0)
    string(REGEX REPLACE "\n+$" "" entry "${entry}")
    string(APPEND out "${entry}\n\n -- ${MAINTAINER}  ${date}\n")
  endif()
endmacro()

foreach(line IN LISTS lines)
  string(SUBSTRING "${line}" 1 -1 line)
  math(EXPR number "${number} + 1")
  if(line MATCHES "^[ \t]*<!--.*-->[ \t]*$" AND NOT state STREQUAL "preamble")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]*<!--[ \t]*[a-z]+[ \t]*-->[ \t]*$" "" line "${line}")
  if(line MATCHES "^## ")
    if(NOT line MATCHES "^## ([0-9][0-9A-Za-z.+~]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
      message(FATAL_ERROR "${NEWS}:${number}: a version heading reads '## 1.2 (2026-12-31)', "
                          "not '${line}'")
    endif()
    set(version "${CMAKE_MATCH_1}")
    set(year "${CMAKE_MATCH_2}")
    set(month "${CMAKE_MATCH_3}")
    set(day "${CMAKE_MATCH_4}")
    if(entries EQUAL 0 AND NOT version STREQUAL VERSION)
      message(FATAL_ERROR "${NEWS}:${number}: the newest version is ${version}, the "
                          "project's is ${VERSION}: say what is new in ${VERSION} first")
    endif()
    end_entry()
    if(entries GREATER 0)
      string(APPEND out "\n")
    endif()
    math(EXPR entries "${entries} + 1")

    # Days since 1970-01-01 of the heading's date, in the proleptic Gregorian
    # calendar, as seconds for string(TIMESTAMP), which then names the weekday.
    string(REGEX REPLACE "^0" "" m "${month}")
    string(REGEX REPLACE "^0" "" d "${day}")
    if(m LESS_EQUAL 2)
      math(EXPR y "${year} - 1")
      math(EXPR mp "${m} + 9")
    else()
      set(y ${year})
      math(EXPR mp "${m} - 3")
    endif()
    math(EXPR days "${y} * 365 + ${y} / 4 - ${y} / 100 + ${y} / 400
                    + (153 * ${mp} + 2) / 5 + ${d} - 1 - 719468")
    math(EXPR seconds "${days} * 86400")
    set(ENV{SOURCE_DATE_EPOCH} ${seconds})
    string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    if(NOT date MATCHES " ${day} .* ${year} ")
      message(FATAL_ERROR "${NEWS}:${number}: no such date: ${year}-${month}-${day}")
    endif()

    set(entry "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
    set(state "heading")
    set(in_group FALSE)
  elseif(state STREQUAL "preamble")
    # the title
  elseif(line MATCHES "^### +(.+)$")
    set(group "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "\n\n+$" "\n" entry "${entry}")
    string(APPEND entry "\n  * ${group}:\n")
    set(state "heading")
    set(in_group TRUE)
  elseif(line MATCHES "^[ \t]*$")
    if(state STREQUAL "text")
      string(APPEND entry "\n")
      set(state "blank")
    endif()
  elseif(in_group)
    string(APPEND entry "    ${line}\n")
    set(state "text")
  else()
    string(APPEND entry "  ${line}\n")
    set(state "text")
  endif()
endforeach()
if(entries EQUAL 0)
  message(FATAL_ERROR "${NEWS}: no version heading ('## ${VERSION} (2026-12-31)')")
endif()
end_entry()

string(REPLACE "${us}" ";" out "${out}")
file(WRITE "${OUT}" "${out}")
