# cmake -DEXE=building-index.exe -DOBJDUMP=x86_64-w64-mingw32-objdump [-DSTRIPPED=1]
#       -P check_windows_exe.cmake
# Checks what a user's Windows needs and sees of the executable: it imports
# only DLLs that Windows ships, and none that loads USER32 or GDI32, with
# which a console handler is never called for a logoff or a shutdown. It
# embeds its manifest and version, and, as a
# Release build that is shipped, it has no debugging sections.

execute_process(COMMAND "${OBJDUMP}" -p "${EXE}" OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump cannot read ${EXE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "no import table found in ${EXE}")
endif()
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(dll MATCHES "^(user32|gdi32|shell32)\\.dll$")
    message(FATAL_ERROR "${EXE} imports ${dll}: its console handler would miss a shutdown")
  endif()
  if(NOT dll MATCHES "^(kernel32|msvcrt|advapi32|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
    message(FATAL_ERROR "${EXE} needs ${dll}, which Windows does not ship")
  endif()
  message(STATUS "imports ${dll}")
endforeach()

file(READ "${EXE}" bytes HEX)
function(expect_text label text utf16)
  string(HEX "${text}" hex)
  if(utf16)
    string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
  endif()
  string(FIND "${bytes}" "${hex}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${EXE} lacks ${label}: ${text}")
  endif()
endfunction()
expect_text("the manifest's execution level" "<requestedExecutionLevel level=\"asInvoker\"" OFF)
expect_text("the version resource's product name" "ProductName" ON)
expect_text("the product name" "building-index" ON)
expect_text("the version" "${VERSION}" ON)

if(STRIPPED)
  execute_process(COMMAND "${OBJDUMP}" -h "${EXE}" OUTPUT_VARIABLE sections RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objdump cannot read the sections of ${EXE}")
  endif()
  if(sections MATCHES "\\.debug_[a-z_]+")
    message(FATAL_ERROR "${EXE} has debugging sections (${CMAKE_MATCH_0}), which a Release build "
                        "leaves out")
  endif()
endif()
