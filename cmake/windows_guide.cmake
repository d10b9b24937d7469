# cmake -DGUIDE=docs/windows-guide.txt -DREADME=README.md -DVERSION=1.0.0
#       -DOUTPUT=README.txt -P windows_guide.cmake
# Writes the Windows users' guide: the guide's text with the messages and
# exit statuses taken from the README's table, so that the two cannot
# drift apart, in plain text with CR LF line ends.
cmake_policy(VERSION 3.25)

# A CMake list splits at ";" and treats brackets specially: both are
# stood in for while the lines are a list.
file(READ "${README}" readme)
string(REPLACE ";" "<semicolon>" readme "${readme}")
string(REPLACE "[" "<open>" readme "${readme}")
string(REPLACE "]" "<close>" readme "${readme}")
string(REPLACE "\n" ";" readme_lines "${readme}")
set(in_table FALSE)
set(messages "")
foreach(line IN LISTS readme_lines)
  if(line MATCHES "^\\| Status \\| When \\| Message \\|")
    set(in_table TRUE)
    continue()
  endif()
  if(NOT in_table OR line MATCHES "^\\|---")
    continue()
  endif()
  if(NOT line MATCHES "^\\|")
    break()
  endif()
  # "| status | when | message |"; no cell holds a "|" of its own.
  string(REGEX MATCH "^\\| ([^|]*) \\| ([^|]*) \\| ([^|]*) \\|$" row "${line}")
  if(NOT row)
    message(FATAL_ERROR "${README}: a row of the exit status table has another shape: ${line}")
  endif()
  set(status "${CMAKE_MATCH_1}")
  set(when "${CMAKE_MATCH_2}")
  set(said "${CMAKE_MATCH_3}")
  # POSIX signals mean nothing to a Windows user; Ctrl-C has its own row.
  if(when MATCHES "SIGINT")
    continue()
  endif()
  foreach(cell status when said)
    string(REPLACE "`" "" ${cell} "${${cell}}")
    string(REPLACE "\\|" "|" ${cell} "${${cell}}")
  endforeach()
  string(REPLACE " or building-index:" "\n    or building-index:" said "${said}")
  string(REPLACE " or static.ini:" "\n    or static.ini:" said "${said}")
  string(APPEND messages "Exit status ${status}: ${when}\n    ${said}\n\n")
endforeach()
if(messages STREQUAL "")
  message(FATAL_ERROR "${README}: no exit status table found")
endif()

string(REPLACE "<semicolon>" ";" messages "${messages}")
string(REPLACE "<open>" "[" messages "${messages}")
string(REPLACE "<close>" "]" messages "${messages}")

file(READ "${GUIDE}" guide)
string(REPLACE "@VERSION@" "${VERSION}" guide "${guide}")
string(REPLACE "@MESSAGES@\n" "${messages}" guide "${guide}")
string(REPLACE "\n" "\r\n" guide "${guide}")
file(WRITE "${OUTPUT}" "${guide}")
