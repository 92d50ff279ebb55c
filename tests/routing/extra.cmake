# The calculator tests write their networks with the network test writer.
target_link_libraries(${target} PRIVATE kovra_network_support)
# The network generator of the routing support writes through the test writer.
if(TARGET kovra_routing_support AND NOT KOVRA_ROUTING_SUPPORT_LINKED)
  target_link_libraries(kovra_routing_support PUBLIC kovra_network_support)
  set(KOVRA_ROUTING_SUPPORT_LINKED ON)
endif()
# The analyses' Tree layer is written as TAB through libmitab64.so, which the
# test program finds beside itself.
if(TARGET mitab64_gdal)
  add_dependencies(${target} mitab64_gdal)
endif()

# Alpha shapes: our library beside the test program (the normal run finds it
# there), the stand-in libraries, and one ctest entry per load outcome (the
# library loads once per process).
set(alphashape_fake_dir ${CMAKE_CURRENT_BINARY_DIR}/fakes/alphashape)
foreach(variant scripted noinit nocreate refuses)
  add_library(fake_alphashape_${variant} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/routing/fakes/fake_alphashape.cpp)
  target_include_directories(fake_alphashape_${variant} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(fake_alphashape_${variant} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${alphashape_fake_dir}/${variant}
    OUTPUT_NAME alphashape64)
  add_dependencies(${target} fake_alphashape_${variant})
endforeach()
target_compile_definitions(fake_alphashape_noinit PRIVATE FAKE_ALPHASHAPE_NO_INIT)
target_compile_definitions(fake_alphashape_nocreate PRIVATE FAKE_ALPHASHAPE_NO_CREATE)
target_compile_definitions(fake_alphashape_refuses PRIVATE FAKE_ALPHASHAPE_INIT_REFUSES)
add_dependencies(${target} alphashape64_cgal)
target_compile_definitions(${target} PRIVATE
  KOVRA_ALPHASHAPE64_PATH="$<TARGET_FILE:alphashape64_cgal>"
  KOVRA_FAKE_ALPHASHAPE_SCRIPTED="$<TARGET_FILE:fake_alphashape_scripted>")
# Polygons of the alpha shapes and the drive-time zones are judged by GEOS.
find_package(GEOS CONFIG REQUIRED)
target_link_libraries(${target} PRIVATE GEOS::geos_c)

# tests_routing finds libalphashape64.so beside itself (loaded and ready);
# these runs point KOVRA_ALPHASHAPE_LIBRARY elsewhere.
foreach(case "none;;none"
             "missing;${alphashape_fake_dir}/absent/libalphashape64.so;none"
             "noinit;$<TARGET_FILE:fake_alphashape_noinit>;noinit"
             "nocreate;$<TARGET_FILE:fake_alphashape_nocreate>;nocreate"
             "refuses;$<TARGET_FILE:fake_alphashape_refuses>;refuses"
             "good;$<TARGET_FILE:alphashape64_cgal>;good")
  list(GET case 0 name)
  list(GET case 1 path)
  list(GET case 2 outcome)
  add_test(NAME routing.AlphaShapeLoad.${name}
           COMMAND ${target} --gtest_filter=AlphaShapeLoad.*)
  set_tests_properties(routing.AlphaShapeLoad.${name} PROPERTIES
    ENVIRONMENT "KOVRA_ALPHASHAPE_LIBRARY=${path};KOVRA_EXPECT_ALPHASHAPE=${outcome}" TIMEOUT 120)
endforeach()
# The alpha shapes of the sample city (scripts/sample.sh), when it is there.
target_compile_definitions(${target} PRIVATE KOVRA_SAMPLE_DIR="${PROJECT_SOURCE_DIR}/sample")
