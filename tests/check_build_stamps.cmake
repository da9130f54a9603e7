# A build with SOURCE_DATE_EPOCH set carries that moment's stamps: configures
# the project with tests and tools off, builds only the shared library, and
# asks it through a probe.  One epoch on a two-digit day, one on a one-digit
# day (blank-padded); the second run reconfigures the same tree.
#   -DSRC=<source> -DOUT=<scratch dir> -DGEN=<generator> -DCC=<c compiler> -DCXX=<c++ compiler>
include(${CMAKE_CURRENT_LIST_DIR}/filter_only_build.cmake)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

function(expect_stamps epoch expected)
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  filter_only_build(${OUT}/build vs_dbs)
  file(GLOB_RECURSE lib ${OUT}/build/filter/libvs_dbs.so)  # a multi-config generator adds a level
  if(NOT lib)
    message(FATAL_ERROR "no libvs_dbs.so under ${OUT}/build/filter")
  endif()
  list(GET lib 0 lib)
  get_filename_component(libdir ${lib} DIRECTORY)
  execute_process(COMMAND ${CC} -std=c11 -I${SRC}/common ${SRC}/tests/stamp_probe.c ${lib}
                          -Wl,-rpath,${libdir} -o ${OUT}/probe
                  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "probe build failed:\n${log}")
  endif()
  execute_process(COMMAND ${OUT}/probe RESULT_VARIABLE rc OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "SOURCE_DATE_EPOCH=${epoch}: stamps \"${out}\" (probe ${rc}), expected \"${expected}\"")
  endif()
  message(STATUS "SOURCE_DATE_EPOCH=${epoch}: ${out}")
endfunction()

expect_stamps(813516622 "Oct 12 1995|16:50:22")
expect_stamps(812998861 "Oct  6 1995|17:01:01")
