# Conventions of the source tree, one folder per subsystem:
#   NAME.cc          part of the subsystem's static PIC library
#   NAME_test.cc     GoogleTest cases, linked into <subsystem>_tests
#   NAME_child.cc    a helper program (own main) that multi-process tests start
#   NAME_fuzz.cc     a libFuzzer target (fuzz/ builds them with TAV_FUZZ=ON)
include(GoogleTest)

# Sorts the .cc files of the calling folder by the conventions above into
# ${PREFIX}_lib, ${PREFIX}_tests and ${PREFIX}_children; fuzz targets are
# left to fuzz/.
function(tav_sort_sources PREFIX)
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(_lib)
  set(_tests)
  set(_children)
  foreach(f ${_all})
    if(f MATCHES "_test\\.cc$")
      list(APPEND _tests ${f})
    elseif(f MATCHES "_child\\.cc$")
      list(APPEND _children ${f})
    elseif(f MATCHES "_fuzz\\.cc$")
    else()
      list(APPEND _lib ${f})
    endif()
  endforeach()
  set(${PREFIX}_lib ${_lib} PARENT_SCOPE)
  set(${PREFIX}_tests ${_tests} PARENT_SCOPE)
  set(${PREFIX}_children ${_children} PARENT_SCOPE)
endfunction()

function(tav_subsystem NAME)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  tav_sort_sources(_src)
  set(_lib ${_src_lib})
  set(_tests ${_src_tests})
  set(_children ${_src_children})
  add_library(${NAME} STATIC ${_lib})
  target_include_directories(${NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${NAME} PUBLIC ${ARG_DEPS})
  foreach(c ${_children})
    get_filename_component(_cn ${c} NAME_WE)
    add_executable(${_cn} ${c})
    target_link_libraries(${_cn} PRIVATE ${NAME} ${ARG_TEST_DEPS})
  endforeach()
  if(_tests)
    add_executable(${NAME}_tests ${_tests})
    target_link_libraries(${NAME}_tests PRIVATE ${NAME} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${NAME}_tests PRIVATE TAV_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    foreach(c ${_children})
      get_filename_component(_cn ${c} NAME_WE)
      add_dependencies(${NAME}_tests ${_cn})
    endforeach()
    gtest_discover_tests(${NAME}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# The installed layout matches the build tree: programs and libraries side by
# side in bin/, where each finds the libraries of its own folder ($ORIGIN).
# Build trees carry $ORIGIN too, so every program has an RPATH entry for the
# install step to rewrite.
set(CMAKE_INSTALL_RPATH "\$ORIGIN")
set(CMAKE_BUILD_RPATH "\$ORIGIN")

# Installs programs and shared libraries into bin/ of the installation.
function(tav_install_bin)
  install(TARGETS ${ARGN} RUNTIME DESTINATION bin LIBRARY DESTINATION bin)
endfunction()
