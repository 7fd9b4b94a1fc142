# Shared compile settings and helpers for every target of the suite.

add_library(ov_build_settings INTERFACE)
add_library(ov::build_settings ALIAS ov_build_settings)
target_compile_options(ov_build_settings INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
target_compile_definitions(ov_build_settings INTERFACE
  QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER
  OV_VERSION="${PROJECT_VERSION}" _GLIBCXX_ASSERTIONS)
if(NOT OV_ENABLE_ASAN)
  target_compile_definitions(ov_build_settings INTERFACE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
if(OV_WERROR)
  target_compile_options(ov_build_settings INTERFACE -Werror)
endif()
if(OV_ENABLE_ASAN)
  target_compile_options(ov_build_settings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(ov_build_settings INTERFACE -fsanitize=address,undefined)
endif()

# ov_add_library(NAME ALIAS SOURCES ... LIBS ...): one core library of a subsystem folder.
function(ov_add_library name alias)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  add_library(${alias} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ov::build_settings ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# ov_add_gtest(NAME SOURCES ... LIBS ...): a GoogleTest executable registered with ctest.
function(ov_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ov::build_settings ov::testsupport ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES
      ENVIRONMENT "OV_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
      ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen")
endfunction()
