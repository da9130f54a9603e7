# Builds the filter's static library with -m32, from the project's own
# targets (their sources and flags, nothing listed again here), links a
# probe to it and runs the probe; says it is skipped (the test's
# SKIP_REGULAR_EXPRESSION) when this compiler cannot make 32-bit programs.
#   -DSRC=<source> -DOUT=<scratch dir> -DGEN=<generator> -DCC=<c compiler> -DCXX=<c++ compiler>
include(${CMAKE_CURRENT_LIST_DIR}/filter_only_build.cmake)
file(MAKE_DIRECTORY ${OUT})
file(WRITE ${OUT}/probe.c "int main(void){return 0;}\n")
execute_process(COMMAND ${CC} -m32 ${OUT}/probe.c -o ${OUT}/probe RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message("no 32-bit toolchain (install g++-multilib): skipped")
  return()
endif()
filter_only_build(${OUT}/build vs_dbs_static "-DCMAKE_C_FLAGS=-m32 -Werror" "-DCMAKE_CXX_FLAGS=-m32 -Werror")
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
