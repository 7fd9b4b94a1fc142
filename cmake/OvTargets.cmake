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
  set_property(GLOBAL APPEND PROPERTY OV_LIBRARIES "${name}@${CMAKE_CURRENT_SOURCE_DIR}")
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

# The desktop side (Transformers, runs, delivery, service control, data monitor, maintenance)
# shares the device model through ov::devices and never links the service's capture and host
# libraries: they would drag the daemon's code into ovctm, and the service reading TXML documents
# through transformer/ would make a cycle. Called once at the end of the top-level CMakeLists.
set(OV_SERVICE_ONLY_LIBRARIES ov_acquisition_service ov_acquisition_host)
set(OV_DESKTOP_FOLDERS transformer engine delivery acquisition_manager data_monitor maintenance)

function(ov_link_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      set(t ${aliased})
    endif()
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${t} ${prop})
      if(libs)
        foreach(lib IN LISTS libs)
          if(NOT lib MATCHES "^\\$<")
            list(APPEND queue ${lib})
          endif()
        endforeach()
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(ov_check_layering)
  get_property(libraries GLOBAL PROPERTY OV_LIBRARIES)
  foreach(entry IN LISTS libraries)
    string(REPLACE "@" ";" parts "${entry}")
    list(GET parts 0 lib)
    list(GET parts 1 folder)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${folder})
    string(REGEX REPLACE "/.*" "" top "${rel}")
    if(NOT top IN_LIST OV_DESKTOP_FOLDERS)
      continue()
    endif()
    ov_link_closure(${lib} closure)
    foreach(forbidden IN LISTS OV_SERVICE_ONLY_LIBRARIES)
      if(forbidden IN_LIST closure)
        message(FATAL_ERROR "${lib} (${rel}/) links ${forbidden}: desktop-side libraries use ov::devices, "
                            "never the service's capture or host libraries")
      endif()
    endforeach()
  endforeach()
endfunction()
