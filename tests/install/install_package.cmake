# Run by ctest (install_package): installs component kovra of BUILD_DIR into
# WORK_DIR/prefix, checks the installed files, then configures, builds and
# runs the program in CONSUMER_DIR against that prefix.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component kovra ${config_args})

foreach(file lib/libkovra.a include/kovra/giswriter/kovra_giswriter.h include/kovra/network/kovra_network.h
             include/kovra/platform/kovra_sysutils.h lib/cmake/kovra/kovraConfig.cmake
             lib/cmake/kovra/kovraTargets.cmake bin/kovra-import bin/kovra-open bin/kovra-attributes
             bin/kovra-route bin/libmitab64.so)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Nothing but headers from the source folders.
file(GLOB_RECURSE stray LIST_DIRECTORIES false RELATIVE ${prefix}/include ${prefix}/include/*)
list(FILTER stray EXCLUDE REGEX "\\.h$")
if(stray)
  message(FATAL_ERROR "not headers: ${stray}")
endif()

run("the installed kovra-open" ${prefix}/bin/kovra-open --help)
if(NOT out MATCHES "usage: kovra-open")
  message(FATAL_ERROR "kovra-open --help printed:\n${out}")
endif()

set(build ${WORK_DIR}/consumer)
run("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}
    -DCMAKE_BUILD_TYPE=${CONFIG})
run("building the consumer" ${CMAKE_COMMAND} --build ${build})
run("the consumer" ${build}/consumer ${WORK_DIR}/point)
foreach(expected [["crs":{"type":"name","properties":{"name":"EPSG:27700"}}]] [=["coordinates":[530000,180000]]=]
                 [["name":"Stra\u00DFe"]] [[<wpt lon="-0.128]] [[lat="51.50]])
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the consumer's output lacks ${expected}:\n${out}")
  endif()
endforeach()
