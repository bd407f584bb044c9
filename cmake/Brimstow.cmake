# One static library per layer, built from every source in the layer's folder, so adding a
# file needs no edit here. Headers are included as "layer/name.h" from the repository root.
# A source named <program>_main.cpp is not part of the library: it becomes the program
# <program>, linked with the layer.
function(bw_add_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  file(GLOB programs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*_main.cpp)
  if(programs)
    list(REMOVE_ITEM sources ${programs})
  endif()
  if(sources)
    add_library(bw_${name} STATIC ${sources})
    target_include_directories(bw_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(bw_${name} PUBLIC ${ARG_DEPS})
  else()  # a layer that holds only headers so far
    add_library(bw_${name} INTERFACE)
    target_include_directories(bw_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(bw_${name} INTERFACE ${ARG_DEPS})
  endif()
  foreach(program_source ${programs})
    get_filename_component(stem ${program_source} NAME_WE)
    string(REGEX REPLACE "_main$" "" program ${stem})
    add_executable(${program} ${program_source})
    target_link_libraries(${program} PRIVATE bw_${name})
    # Programs land together in bin/, as they are installed side by side.
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  endforeach()
endfunction()

# Every tests/<layer>/<name>_test.cpp becomes one test program linked against the layer and the
# shared hermetic test main; each test case then runs in a process of its own under CTest.
function(bw_add_layer_tests layer)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/*_test.cpp)
  if(NOT TARGET bw_${layer})
    return()
  endif()
  foreach(source ${tests})
    get_filename_component(stem ${source} NAME_WE)
    set(target ${layer}_${stem})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE bw_${layer} bw_testmain GTest::gtest GTest::gmock ${ARG_LIBS})
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()

# A Qt target (a window layer, a Qt test helper): moc and rcc run for it alone, never for the
# engine layers.
function(bw_use_qt target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON)
endfunction()
