# For the checks that build the filter apart from this build: configures
# the project in `dir` with tests, tools, benchmarks and fuzz targets off
# and builds `target` (Debug), failing the check with the log on an error.
#   filter_only_build(<dir> <target> [extra configure arguments...])
# Needs SRC, GEN, CC and CXX set by the caller's -D options.
function(filter_only_build dir target)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${dir} -G ${GEN} -DCMAKE_BUILD_TYPE=Debug
                          -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
                          -DVS_DBS_TESTS=OFF -DVS_DBS_TOOLS=OFF -DVS_DBS_BENCH=OFF -DVS_DBS_FUZZ=OFF ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure failed:\n${log}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} --target ${target} --config Debug
                  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "build of ${target} failed:\n${log}")
  endif()
endfunction()
