# Helpers shared by every area of the project.

# corvane_area_library(<target> [DEPS <libs>...])
# One static library per area folder: every .cpp/.h directly in the calling folder (and
# any sub folder listed with SUBDIRS) goes in. New sources are picked up on the next build.
function(corvane_area_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS;EXCLUDE" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.h
                      ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.qrc)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# corvane_add_test(<name> LABELS <unit|x11|e2e|gst>... SOURCES <files>... [LIBS <libs>...]
#                  [TIMEOUT <s>] [GUI] [ENV <k=v>...] [UNSET <name>...] [WRAP <command>...])
# A GoogleTest executable registered with CTest as one test. Label gst marks tests that run
# GStreamer pipelines (left out of the ThreadSanitizer run). GUI makes the test main
# create a QApplication (offscreen unless the test sets DISPLAY itself) instead of a
# QCoreApplication. UNSET leaves the named variables out of the test's environment, those set
# here for every test included.
function(corvane_add_test name)
  cmake_parse_arguments(ARG "GUI" "TIMEOUT" "LABELS;SOURCES;LIBS;ENV;UNSET;WRAP" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE corvane_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE corvane_test_main_core)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} corvane_test_support GTest::gtest GTest::gmock)
  # WRAP: a command the test runs through (its arguments, then the test's program).
  if(ARG_WRAP)
    add_test(NAME ${name} COMMAND ${ARG_WRAP} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Every connection a test makes stays on loopback: the engine offers local candidates of
  # 127.0.0.1 only, in every test and every program a test starts. A test that unsets it keeps
  # to loopback another way (relay candidates only, on a relay at 127.0.0.1).
  # No session bus is there to be found: without an address, libdbus would start one for Qt's
  # accessibility bridge, forking from its own thread, and under the address sanitizer that
  # child can hang for good on the allocator's lock (and the program's main thread with it).
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CORVANE_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};CORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};CORVANE_ICE_ADDRESSES=127.0.0.1;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/corvane-test-session-bus;${ARG_ENV}")
  foreach(var ${ARG_UNSET})
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION "${var}=unset:")
  endforeach()
  # Tests that stream through GStreamer take cores and time-sensitive paths: two at a time (the
  # two slots of tests/resources.json, which scripts/test gives ctest). One at a time made them a
  # chain as long as half the suite's run on two cores, while the cores mostly waited.
  if("gst" IN_LIST ARG_LABELS)
    set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS "gstreamer:1")
  endif()
  corvane_test_cost(${name})
endfunction()

# corvane_test_cost(<test>): a long test named in CORVANE_TEST_COSTS (tests/CMakeLists.txt)
# starts ahead of the others. Tests registered by hand call it after add_test.
function(corvane_test_cost name)
  list(FIND CORVANE_TEST_COSTS ${name} at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET CORVANE_TEST_COSTS ${at} cost)
    set_tests_properties(${name} PROPERTIES COST ${cost})
  endif()
endfunction()

# corvane_add_bench(<name> SOURCES <files>... [LIBS <libs>...])
function(corvane_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
