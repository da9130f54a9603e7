# Builds the filter's static library with -m32, from the project's own
# targets (their sources and flags, nothing listed again here), links a
# probe to it and runs the probe; says it is skipped (the test's
# SKIP_REGULAR_EXPRESSION) when this compiler cannot make 32-bit programs.
#   -DSRC=<source> -DOUT=<scratch dir> -DGEN=<generator> -DCC=<c compiler> -DCXX=<c++ compiler>
file(MAKE_DIRECTORY ${OUT})
file(WRITE ${OUT}/probe.c "int main(void){return 0;}\n")
execute_process(COMMAND ${CC} -m32 ${OUT}/probe.c -o ${OUT}/probe RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message("no 32-bit toolchain (install g++-multilib): skipped")
  return()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${OUT}/build -G ${GEN} -DCMAKE_BUILD_TYPE=Debug
                        -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
                        "-DCMAKE_C_FLAGS=-m32 -Werror" "-DCMAKE_CXX_FLAGS=-m32 -Werror"
                        -DVS_DBS_TESTS=OFF -DVS_DBS_TOOLS=OFF -DVS_DBS_BENCH=OFF -DVS_DBS_FUZZ=OFF
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "32-bit configure failed:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${OUT}/build --target vs_dbs_static --config Debug
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "32-bit compile of the filter failed:\n${log}")
endif()
file(GLOB_RECURSE lib ${OUT}/build/filter/libvs_dbs_static.a)  # a multi-config generator adds a level
if(NOT lib)
  message(FATAL_ERROR "no libvs_dbs_static.a under ${OUT}/build/filter")
endif()
list(GET lib 0 lib)
execute_process(COMMAND ${CC} -m32 -std=c11 -pedantic -Wall -Werror -I${SRC}/common ${SRC}/tests/layout_probe.c ${lib}
                        -lstdc++ -o ${OUT}/layout_probe RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "32-bit link of the layout probe failed")
endif()
execute_process(COMMAND ${OUT}/layout_probe OUTPUT_VARIABLE out RESULT_VARIABLE rc)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "32-bit layout differs")
endif()
