# Installation and packages.
#
# Linux: the two programs, their manual pages, the example files, the bash
# completion, the copyright file and the changelog, installed under the usual
# prefixes; `cpack -G DEB` turns that into talvo-cmd_0.8_amd64.deb.
# Windows (cross build): the program, the example data file, and the plain texts
# for Windows users (README.txt, MANUAL.txt, guide.txt, NEWS.txt, LICENSE.txt) with
# CR LF line ends and at most 80 columns, all at the top of talvo-cmd-0.8-win64.zip.
# scripts/package builds both.

set(TALVO_PACKAGE_NAME "talvo-cmd")
set(TALVO_CONTACT "talvo_cmd maintainers <talvo-cmd@example.org>")
set(CMAKE_INSTALL_DOCDIR "share/doc/${TALVO_PACKAGE_NAME}" CACHE PATH "Documentation directory")
include(GNUInstallDirs)

set(TALVO_EXAMPLE_DATA_FILE ${PROJECT_SOURCE_DIR}/examples/talvo_cmd.dat)
set(TALVO_EXAMPLE_RULES_FILE ${PROJECT_SOURCE_DIR}/examples/phone_rules.txt)

if(WIN32)
  # The zip holds one program: packing it builds only what it holds (scripts/package
  # builds talvo_cmd and talvo_zip_texts first), not the cross-built tests as well.
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
  install(TARGETS talvo_cmd RUNTIME DESTINATION .)
  install(FILES ${TALVO_EXAMPLE_DATA_FILE} DESTINATION .)

  # The texts for Windows users, each with CR LF line ends and a name that Windows
  # opens in a text editor, made again whenever its source changes. Made from the
  # sources that Linux installs, none kept twice: the guide and the news without
  # what only Linux has (scripts/md2txt, python3), the manual page rendered by
  # groff; the first steps (README.txt) are Windows' own. Not part of the default
  # build: scripts/package builds the target talvo_zip_texts before it packs.
  find_program(TALVO_PYTHON3 python3)
  find_program(TALVO_GROFF groff)
  if(NOT TALVO_PYTHON3 OR NOT TALVO_GROFF)
    message(STATUS "The zip's texts need python3 and groff (scripts/deps/package.txt)")
  endif()
  set(zip_dir ${PROJECT_BINARY_DIR}/zip)
  set(crlf -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake)
  set(crlf_depends ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
                   ${PROJECT_SOURCE_DIR}/cmake/script_input.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in
                 ${zip_dir}/README.lf.txt @ONLY)
  set(md2txt ${TALVO_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/md2txt --drop linux --crlf)
  add_custom_command(
    OUTPUT ${zip_dir}/README.txt
    COMMAND ${CMAKE_COMMAND} -DIN=${zip_dir}/README.lf.txt -DOUT=${zip_dir}/README.txt ${crlf}
    DEPENDS ${zip_dir}/README.lf.txt ${crlf_depends}
    COMMENT "Writing README.txt with CR LF line ends"
    VERBATIM)
  add_custom_command(
    OUTPUT ${zip_dir}/LICENSE.txt
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/LICENSE -DOUT=${zip_dir}/LICENSE.txt
            ${crlf}
    DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${crlf_depends}
    COMMENT "Writing LICENSE.txt with CR LF line ends"
    VERBATIM)
  add_custom_command(
    OUTPUT ${zip_dir}/guide.txt
    COMMAND ${md2txt} ${PROJECT_SOURCE_DIR}/docs/guide.md ${zip_dir}/guide.txt
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/guide.md ${PROJECT_SOURCE_DIR}/scripts/md2txt
    COMMENT "Writing guide.txt from docs/guide.md"
    VERBATIM)
  add_custom_command(
    OUTPUT ${zip_dir}/NEWS.txt
    COMMAND ${md2txt} ${PROJECT_SOURCE_DIR}/NEWS.md ${zip_dir}/NEWS.txt
    DEPENDS ${PROJECT_SOURCE_DIR}/NEWS.md ${PROJECT_SOURCE_DIR}/scripts/md2txt
    COMMENT "Writing NEWS.txt from NEWS.md"
    VERBATIM)
  # The manual page as plain text for Windows: without what only Linux has (the
  # page's conditionals on the register "windows"), 78 columns, no bold or underline
  # by overstrike, no hyphenation.
  add_custom_command(
    OUTPUT ${zip_dir}/MANUAL.txt
    COMMAND ${TALVO_GROFF} -man -Tascii -P-cbou -rLL=78n -rHY=0 -rwindows=1 -ww
            ${PROJECT_SOURCE_DIR}/man/talvo_cmd.1 > ${zip_dir}/MANUAL.lf.txt
    COMMAND ${CMAKE_COMMAND} -DIN=${zip_dir}/MANUAL.lf.txt -DOUT=${zip_dir}/MANUAL.txt ${crlf}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/talvo_cmd.1 ${crlf_depends}
    COMMENT "Writing MANUAL.txt from man/talvo_cmd.1"
    VERBATIM)
  set(zip_texts ${zip_dir}/README.txt ${zip_dir}/MANUAL.txt ${zip_dir}/guide.txt
                ${zip_dir}/NEWS.txt ${zip_dir}/LICENSE.txt)
  add_custom_target(talvo_zip_texts DEPENDS ${zip_texts})
  install(FILES ${zip_texts} DESTINATION .)
else()
  install(TARGETS talvo_cmd talvo_phone_sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Manual pages, compressed as Debian installs them; man reads both forms.
  find_program(GZIP_EXECUTABLE gzip)
  set(man_outputs)
  foreach(page IN ITEMS talvo_cmd.1 talvo_phone_sim.1)
    set(source ${PROJECT_SOURCE_DIR}/man/${page})
    if(GZIP_EXECUTABLE)
      set(output ${PROJECT_BINARY_DIR}/man/${page}.gz)
      add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${source} > ${output}
        DEPENDS ${source}
        COMMENT "Compressing manual page ${page}")
      list(APPEND man_outputs ${output})
    else()
      list(APPEND man_outputs ${source})
    endif()
  endforeach()
  add_custom_target(talvo_man_pages ALL DEPENDS ${man_outputs})
  install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  install(FILES ${TALVO_EXAMPLE_DATA_FILE} ${TALVO_EXAMPLE_RULES_FILE}
                ${PROJECT_SOURCE_DIR}/docs/guide.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # What Debian wants beside them: the copyright file, in its machine-readable
  # format with the license text of LICENSE, and the changelog, which is NEWS.md
  # in the format of Debian's changelogs, compressed like the manual pages (-n:
  # no name and no time in it, so that every build gives the same bytes).
  set(copyright ${PROJECT_BINARY_DIR}/packaging/copyright)
  add_custom_command(
    OUTPUT ${copyright}
    COMMAND ${CMAKE_COMMAND} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DOUT=${copyright}
            -DNAME=${PROJECT_NAME} -DCONTACT=${TALVO_CONTACT}
            -P ${PROJECT_SOURCE_DIR}/packaging/copyright.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/copyright.cmake
            ${PROJECT_SOURCE_DIR}/cmake/script_input.cmake
    COMMENT "Writing the copyright file from LICENSE"
    VERBATIM)
  set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
  set(compress_changelog)
  if(GZIP_EXECUTABLE)
    set(compress_changelog COMMAND ${GZIP_EXECUTABLE} -9 -n -f ${changelog})
    set(changelog ${changelog}.gz)
  endif()
  add_custom_command(
    OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -DNEWS=${PROJECT_SOURCE_DIR}/NEWS.md
            -DOUT=${PROJECT_BINARY_DIR}/packaging/changelog -DPACKAGE=${TALVO_PACKAGE_NAME}
            -DVERSION=${PROJECT_VERSION} -DMAINTAINER=${TALVO_CONTACT}
            -P ${PROJECT_SOURCE_DIR}/packaging/changelog.cmake
    ${compress_changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/NEWS.md ${PROJECT_SOURCE_DIR}/packaging/changelog.cmake
            ${PROJECT_SOURCE_DIR}/cmake/script_input.cmake
    COMMENT "Writing the changelog from NEWS.md"
    VERBATIM)
  add_custom_target(talvo_package_docs ALL DEPENDS ${copyright} ${changelog})
  install(FILES ${copyright} ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # lintian reads this when it checks the installed package: the one tag that the
  # package carries on purpose, with the reason.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME ${TALVO_PACKAGE_NAME})

  # Found by bash-completion on first use of the command name.
  install(FILES ${PROJECT_SOURCE_DIR}/completion/talvo_cmd.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME talvo_cmd)
endif()

# Packages.
set(CPACK_PACKAGE_NAME ${TALVO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "talvo_cmd maintainers")
set(CPACK_PACKAGE_CONTACT ${TALVO_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "sends one command frame to a phone on a serial port, checks the answer")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_PACKAGE_FILE_NAME "talvo-cmd-${PROJECT_VERSION}-win64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR "DEB")
  set(CPACK_DEBIAN_PACKAGE_NAME ${TALVO_PACKAGE_NAME})
  set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TALVO_CONTACT})
  set(CPACK_DEBIAN_PACKAGE_SECTION "comm")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
  # The summary above is its first line; CPack indents the rest as Debian wants it,
  # and an empty line separates paragraphs.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"talvo_cmd looks a named command up in a plain-text data file, builds the
frame from its hexadecimal bytes with the XOR checksum, sends it on a serial
port (COM1 to COM8, that is /dev/ttyS0 to /dev/ttyS7, or any serial device
given by path) and reports whether the phone's answer says the command
succeeded, with a hex trace of every byte.

talvo_phone_sim is a simulated phone on a pseudo-terminal, for trying
data files and scripts without hardware.")
endif()

include(CPack)
