# cmake -DCPACK=cpack -DCONFIG=CPackConfig.cmake -DWORK=dir -P check_windows_zip.cmake
# cmake -DZIP=building-index-1.0.0-Windows.zip -DWORK=dir -P check_windows_zip.cmake
# Packs the Windows ZIP with CPack, or takes the one tools/release.sh made,
# and checks what a user finds in it: the executable, check-pictures.cmd
# (CR LF), the users' guide README.txt (plain text, CR LF, with the
# messages), the license and the example with its pictures.

file(REMOVE_RECURSE "${WORK}")
if(DEFINED ZIP)
  set(zip "${ZIP}")
else()
  execute_process(COMMAND "${CPACK}" --config "${CONFIG}" -B "${WORK}"
                  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "cpack failed:\n${output}")
  endif()
  file(GLOB zip "${WORK}/*.zip")
  if(NOT zip)
    message(FATAL_ERROR "cpack made no ZIP:\n${output}")
  endif()
endif()
file(MAKE_DIRECTORY "${WORK}/unpacked")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zip}" WORKING_DIRECTORY "${WORK}/unpacked"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot unpack ${zip}")
endif()
file(GLOB top LIST_DIRECTORIES true "${WORK}/unpacked/*")
foreach(file building-index.exe check-pictures.cmd README.txt LICENSE example/static.ini
             example/Images/Millhouse.jpg)
  if(NOT EXISTS "${top}/${file}")
    message(FATAL_ERROR "the ZIP lacks ${file}")
  endif()
endforeach()
if(EXISTS "${top}/README.md")
  message(FATAL_ERROR "the ZIP carries the developers' README.md")
endif()

# Notepad of older Windows shows a file with LF line ends as one line.
foreach(text_file README.txt LICENSE check-pictures.cmd)
  file(READ "${top}/${text_file}" bytes HEX)
  string(REGEX MATCHALL "([0-9a-f][0-9a-f])" all_bytes "${bytes}")
  list(JOIN all_bytes " " spaced)
  string(REGEX MATCHALL "0d 0a" crlf " ${spaced}")
  string(REGEX MATCHALL " 0a" lf " ${spaced}")
  list(LENGTH crlf crlf_count)
  list(LENGTH lf lf_count)
  if(NOT crlf_count EQUAL lf_count OR crlf_count LESS 10)
    message(FATAL_ERROR "${text_file}: ${lf_count} line ends, ${crlf_count} of them CR LF")
  endif()
endforeach()
file(READ "${top}/README.txt" guide)
foreach(text "building-index: cannot open static.ini in <folder>: <reason>"
             "building-index: cannot read static.ini: <reason>"
             "building-index: static.ini is saved as UTF-16"
             "not counted: blanks before"
             "cannot replace <file>: <reason>"
             "Press any key to close this window."
             "building-index: waiting for another run in this folder to finish"
             "another program may have it open"
             "put building-index.exe in the folder of static.ini"
             "static.ini: no house listed; the listings are empty"
             "ren static.ini.txt static.ini"
             "drop your static.ini on building-index.exe"
             "redirected to a file (building-index 2>errors.txt) or a pipe, messages are"
             ".\\building-index"
             "number and name beside it"
             "_StaticImagesZOPPlus.html"
             "check-pictures.cmd")
  string(FIND "${guide}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.txt lacks: ${text}")
  endif()
endforeach()
# The list of messages reads as sentences: each message whole, never a
# note of the table's on how one goes on.
foreach(leftover "(then " " then ;" "(; " "(or is not there)" "(or .old)" "(on Windows, where")
  string(FIND "${guide}" "${leftover}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "README.txt's messages hold a leftover of the table: ${leftover}")
  endif()
endforeach()
# A console or Notepad window 80 columns wide shows every line whole.
# (Brackets and semicolons stood in for, one column each, so that the list
# splits at line ends only.)
string(REGEX REPLACE "[][;]" "_" guide_lines "${guide}")
string(REPLACE "\r" "" guide_lines "${guide_lines}")
string(REPLACE "\n" ";" guide_lines "${guide_lines}")
foreach(line IN LISTS guide_lines)
  string(LENGTH "${line}" length)
  if(length GREATER 80)
    message(FATAL_ERROR "README.txt has a line of ${length} columns: ${line}")
  endif()
endforeach()
if(guide MATCHES "@[A-Z]+@|`|ulimit|SIGINT")
  message(FATAL_ERROR "README.txt holds a placeholder or Markdown: ${CMAKE_MATCH_0}")
endif()
message(STATUS "${zip} holds the executable, README.txt, the license and the example")
