# Installs the build into a fresh prefix, then builds and runs a small C
# host against the installed tree alone: once with pkg-config, once with
# find_package.  The installed dbfview must find the installed filter.
set(prefix ${OUT}/prefix)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(f include/vs_dbs/vsdbs.h include/vs_dbs/vwblock.h include/vs_dbs/vwhost.h bin/dbfview
          share/man/man1/dbfview.1)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB_RECURSE pc ${prefix}/*/vs_dbs.pc)
file(GLOB_RECURSE config ${prefix}/*/vs_dbsConfig.cmake)
file(GLOB_RECURSE lib ${prefix}/*/libvs_dbs.so)
if(NOT pc OR NOT config OR NOT lib)
  message(FATAL_ERROR "missing: pkg-config file '${pc}', package config '${config}' or library '${lib}'")
endif()
get_filename_component(libdir ${lib} DIRECTORY)
get_filename_component(pcdir ${pc} DIRECTORY)

# With pkg-config.
find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is not installed")
endif()
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} ${PKG_CONFIG} --cflags --libs vs_dbs)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cflags UNIX_COMMAND "${CFLAGS}")
run("compile with pkg-config" ${CC} ${cflags} -o ${OUT}/host-pc ${HOST_SOURCE}/host.c ${flags} -Wl,-rpath,${libdir})
run("run the pkg-config host" ${OUT}/host-pc)
if(NOT out STREQUAL "56534442 1201 1202 DBase IV/V\n")
  message(FATAL_ERROR "the pkg-config host says: ${out}")
endif()

# With find_package.
run("configure with find_package" ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${OUT}/host-build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${CC} "-DCMAKE_C_FLAGS=${CFLAGS}")
run("build with find_package" ${CMAKE_COMMAND} --build ${OUT}/host-build)
run("run the find_package host" ${OUT}/host-build/host)
if(NOT out STREQUAL "56534442 1201 1202 DBase IV/V\n")
  message(FATAL_ERROR "the find_package host says: ${out}")
endif()

# The installed viewer loads the installed filter, found beside itself.
run("installed dbfview" ${prefix}/bin/dbfview --info ${SAMPLE})
string(REGEX MATCH "filter: +[^\n]*" filter_line "${out}")
file(REAL_PATH ${prefix} real_prefix)
string(FIND "${filter_line}" "${real_prefix}/" at)
if(at EQUAL -1)
  message(FATAL_ERROR "installed dbfview did not load the installed filter: ${filter_line}")
endif()
message(STATUS "installed into ${prefix}; both hosts built and ran; ${filter_line}")

# The installed viewer writes a database (SQLite is loaded when asked for).
if(HAVE_SQLITE)
  run("installed dbfview -f sqlite" ${prefix}/bin/dbfview -f sqlite -o ${OUT}/sample.db ${SAMPLE})
  if(NOT EXISTS ${OUT}/sample.db)
    message(FATAL_ERROR "installed dbfview -f sqlite wrote no database")
  endif()
endif()
