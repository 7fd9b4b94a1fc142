# Compares the shipped English language file with what `ovtextkeys` prints, or (with -DUPDATE=ON)
# writes it afresh.
#   cmake -DOVTEXTKEYS=<ovtextkeys> -DSHIPPED=<resources/ovctm.en.resources> -DOUT=<scratch file> -P resources_template.cmake
execute_process(COMMAND "${OVTEXTKEYS}"
  OUTPUT_FILE "${OUT}" ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "ovtextkeys failed (${rc}): ${err}")
endif()
if(UPDATE)
  file(COPY_FILE "${OUT}" "${SHIPPED}")
  message(STATUS "wrote ${SHIPPED}")
  return()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}" "${SHIPPED}" RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${SHIPPED} differs from what ovtextkeys prints; "
                      "regenerate it with: cmake --build <build> --target update_resources_template")
endif()
