# libalphashape64.so: our alpha-shape library on CGAL. The kovra library does
# not link it (nor CGAL): it loads the file at run time, from
# KOVRA_ALPHASHAPE_LIBRARY, the running program's folder or the loader's
# search path. Built into the tests' folder so the test programs find it
# beside themselves. CGAL's headers compile slowly: they are included in this
# one file and in its benchmark only.
# The fuzz build makes only the library and its fuzz targets.
if(KOVRA_FUZZ)
  return()
endif()
find_package(CGAL CONFIG REQUIRED)
add_library(alphashape64_cgal SHARED ${CMAKE_CURRENT_SOURCE_DIR}/routing/alphashape64/alphashape64_cgal.cpp)
target_include_directories(alphashape64_cgal PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(alphashape64_cgal PRIVATE CGAL::CGAL)
set_target_properties(alphashape64_cgal PROPERTIES
  OUTPUT_NAME alphashape64
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# bench_routing measures the library against CGAL's Alpha_shape_2 used
# directly and opens the library by its path; the benchmark is defined later,
# so the link is added once it exists.
function(kovra_link_bench_routing_alphashape)
  if(TARGET bench_routing)
    target_link_libraries(bench_routing PRIVATE CGAL::CGAL)
    add_dependencies(bench_routing alphashape64_cgal)
    target_compile_definitions(bench_routing PRIVATE KOVRA_ALPHASHAPE64_PATH="$<TARGET_FILE:alphashape64_cgal>")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kovra_link_bench_routing_alphashape)
