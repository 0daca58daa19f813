# Shared build helpers. Every folder under src/ that holds a CMakeLists.txt is one static
# library; tests/, bench/ and tools/ pick up their sub-folders the same way, so adding a
# subsystem never means editing a list somewhere else.

# murmo_add_library(<target> [LIBS ...] [PKG ...])
# Builds every .cpp/.h in the calling folder into a static library. Headers are included from
# the src/ root ("core/Scheduler.h").
function(murmo_add_library target)
  cmake_parse_arguments(ARG "" "" "LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# The Whisper runtime's reference fixtures are part of the checkout; the test
# WhisperFixtures.MatchTheirManifest checks each file against tests/whisper/fixtures/manifest.json.
set(MURMO_WHISPER_FIXTURES_DIR "${PROJECT_SOURCE_DIR}/tests/whisper/fixtures")

# murmo_add_test(<target> SOURCES ... [LIBS ...] [MAIN qt|gui|none] [PROPERTIES ...])
# A GoogleTest executable registered test by test with CTest. The default main starts a
# QCoreApplication so tests can run event loops; MAIN gui starts a QGuiApplication; MAIN x11 a
# QApplication on the suite's X server when there is one (offscreen otherwise); MAIN none
# links gtest_main only (for plain C++ libraries).
function(murmo_add_test target)
  cmake_parse_arguments(ARG "" "MAIN" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN qt)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  if(ARG_MAIN STREQUAL "qt")
    target_link_libraries(${target} PRIVATE murmo_test_main)
  elseif(ARG_MAIN STREQUAL "gui")
    target_link_libraries(${target} PRIVATE murmo_test_main_gui)
  elseif(ARG_MAIN STREQUAL "x11")
    target_link_libraries(${target} PRIVATE murmo_test_main_x11)
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    MURMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MURMO_WHISPER_FIXTURES_DIR="${MURMO_WHISPER_FIXTURES_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES ${ARG_PROPERTIES})
endfunction()

# Adds every immediate sub-folder of the calling folder that has a CMakeLists.txt.
function(murmo_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# murmo_without_leak_check(<target>): see cmake/sanitizers/NoLeakCheck.cpp.
function(murmo_without_leak_check target)
  if(MURMO_SANITIZE MATCHES "address")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizers/NoLeakCheck.cpp)
  endif()
endfunction()
