# cmake -DNATIVE=... -DWINDOWS=... -DEMULATOR=... -DINPUTS="a.ini;b.ini" -DWORK=dir -P compare_builds.cmake
# Runs the Linux build and the Windows build on the same inputs and requires
# byte-identical listings, CR LF and all.

set(listings _StaticInfoZORPlus.txt _StaticImagesZOPPlus.html _StaticInfoSTD.txt
             _StaticImagesSTD.html)
file(REMOVE_RECURSE "${WORK}")
set(index 0)
foreach(input IN LISTS INPUTS)
  math(EXPR index "${index} + 1")
  set(native_dir "${WORK}/${index}/linux")
  set(windows_dir "${WORK}/${index}/windows")
  file(MAKE_DIRECTORY "${native_dir}" "${windows_dir}")
  file(COPY_FILE "${input}" "${native_dir}/static.ini")
  file(COPY_FILE "${input}" "${windows_dir}/static.ini")
  execute_process(COMMAND "${NATIVE}" WORKING_DIRECTORY "${native_dir}"
                  RESULT_VARIABLE native_status ERROR_VARIABLE native_errors)
  execute_process(COMMAND ${EMULATOR} "${WINDOWS}" WORKING_DIRECTORY "${windows_dir}"
                  RESULT_VARIABLE windows_status ERROR_VARIABLE windows_errors)
  if(NOT native_status EQUAL 0 OR NOT windows_status EQUAL 0)
    message(FATAL_ERROR "${input}: exit status ${native_status} on Linux, ${windows_status} on "
                        "Windows\n${native_errors}\n${windows_errors}")
  endif()
  foreach(listing IN LISTS listings)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
                            "${native_dir}/${listing}" "${windows_dir}/${listing}"
                    RESULT_VARIABLE differs)
    if(differs)
      message(FATAL_ERROR "${input}: ${listing} differs between the Linux and the Windows build")
    endif()
  endforeach()
  message(STATUS "identical: ${input}")
endforeach()
file(REMOVE_RECURSE "${WORK}")
