# Copies the help pages into the folder where the help file is compiled,
# turning the texts from UTF-8 into Shift_JIS: the help file declares the
# Japanese language, and its viewers read its pages and its contents in that
# language's code page.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P encode_help.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(GLOB sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
find_program(ICONV iconv REQUIRED)
foreach(name IN LISTS sources)
  if(name MATCHES "\\.(html|hhc|hhk|hhp)$")
    file(READ "${SOURCE_DIR}/${name}" text)
    string(REPLACE "charset=utf-8" "charset=Shift_JIS" text "${text}")
    file(WRITE "${WORK_DIR}/${name}.utf8" "${text}")
    execute_process(
      COMMAND "${ICONV}" -f UTF-8 -t CP932 "${WORK_DIR}/${name}.utf8"
      OUTPUT_FILE "${WORK_DIR}/${name}"
      RESULT_VARIABLE failed)
    file(REMOVE "${WORK_DIR}/${name}.utf8")
    if(failed)
      message(FATAL_ERROR "${name}: not representable in Shift_JIS")
    endif()
  else()
    file(COPY "${SOURCE_DIR}/${name}" DESTINATION "${WORK_DIR}")
  endif()
endforeach()
