# Live tests run against a real MongoDB-compatible server that CTest starts
# and stops through fixtures: FerretDB v1 on SQLite (built from
# tools/ferretdb), or, when ctest runs with TV_TEST_SERVER_KIND=v2 in its
# environment, FerretDB v2 over PostgreSQL with DocumentDB (built once per
# machine by tools/build-server2.sh). The same tests run against either;
# `make test` runs them against both, one ctest run each.
#
# Included from the top-level CMakeLists.txt:
#
#   include(cmake/TestServer.cmake)
#
# What it provides:
#
#   target  ferretdb        builds ${TV_FERRETDB_BINARY} (part of ALL while
#                           TV_BUILD_TEST_SERVER is ON; needs Go >= 1.24)
#
#   fixtures (CTest FIXTURES_SETUP / FIXTURES_CLEANUP pairs):
#     testserver       plain TCP      dir ${TV_TESTSERVER_ROOT}/plain
#     testserver_tls   TLS only       dir ${TV_TESTSERVER_ROOT}/tls
#     testserver_auth  SCRAM auth     dir ${TV_TESTSERVER_ROOT}/auth
#     testserver_all   all three of the above
#   TV_TESTSERVER_ROOT is ${CMAKE_BINARY_DIR}/testserver. Each server is
#   started once per ctest run, and only when a selected test needs it.
#
#   tv_live_test(NAME <name> COMMAND <cmd> [args...]
#                [FIXTURES plain|tls|auth ...]   (default: plain)
#                [WORKING_DIRECTORY <dir>] [LABELS <label>...] [TIMEOUT <s>])
#     One CTest test that requires the named servers. For each of them the
#     test sees the directory holding that server's uri/port/... files:
#       plain -> TV_TEST_SERVER_DIR
#       tls   -> TV_TEST_SERVER_DIR_TLS
#       auth  -> TV_TEST_SERVER_DIR_AUTH
#
#   tv_live_gtest(TARGET <gtest-executable> [FIXTURES plain|tls|auth ...]
#                 [TIMEOUT <s>])
#     Like tv_live_test, but one CTest test per GoogleTest case through
#     gtest_discover_tests(). Its PROPERTIES cannot carry list values, so the
#     test gets TV_TEST_SERVER_ROOT instead of the per-server variables, and
#     more than one kind means requiring testserver_all.
#
#   tests/live/test_server.h reads these variables (TV_REQUIRE_TEST_SERVER).
#   All these tests carry the label "live": `ctest -LE live` runs the rest
#   without any server.
#
# Tests share one server per kind and may run in parallel, so each test must
# use its own database/collection names (see tv::testing::unique_name()).

include_guard(GLOBAL)

option(TV_BUILD_TEST_SERVER "Build the FerretDB test server as part of ALL" ON)

set(TV_TESTSERVER_SH "${CMAKE_CURRENT_LIST_DIR}/../tools/testserver.sh")
get_filename_component(TV_TESTSERVER_SH "${TV_TESTSERVER_SH}" ABSOLUTE)
get_filename_component(_tv_tools_dir "${TV_TESTSERVER_SH}" DIRECTORY)

# The sanitizer builds run their live tests against the server the main
# build made (it is Go, nothing of it is instrumented), so they need no Go
# toolchain of their own.
set(TV_TEST_SERVER_BINARY "" CACHE FILEPATH
    "A test server binary built elsewhere; empty builds one in this tree")
set(TV_TESTSERVER_ROOT "${CMAKE_BINARY_DIR}/testserver")
if(TV_TEST_SERVER_BINARY)
  set(TV_FERRETDB_BINARY "${TV_TEST_SERVER_BINARY}")
  add_custom_target(ferretdb)
else()
  set(TV_FERRETDB_DIR "${CMAKE_BINARY_DIR}/tools/ferretdb")
  set(TV_FERRETDB_BINARY "${TV_FERRETDB_DIR}/ferretdb")

  file(GLOB _tv_ferretdb_go CONFIGURE_DEPENDS "${_tv_tools_dir}/ferretdb/*.go")
  add_custom_command(
    OUTPUT "${TV_FERRETDB_BINARY}"
    COMMAND "${_tv_tools_dir}/build-ferretdb.sh" "${TV_FERRETDB_DIR}"
    DEPENDS
      "${_tv_tools_dir}/build-ferretdb.sh"
      "${_tv_tools_dir}/ferretdb/go.mod"
      "${_tv_tools_dir}/ferretdb/go.sum"
      ${_tv_ferretdb_go}
    COMMENT "Building FerretDB test server"
    USES_TERMINAL
    VERBATIM)
  if(TV_BUILD_TEST_SERVER)
    add_custom_target(ferretdb ALL DEPENDS "${TV_FERRETDB_BINARY}")
  else()
    add_custom_target(ferretdb DEPENDS "${TV_FERRETDB_BINARY}")
  endif()
endif()

# libmongoc names its shared-memory counters after the process id: a process
# that ended without mongoc_cleanup leaves its segment behind, and a later
# one given the same id finds it and prints a warning into whatever output a
# test compares. The counters are of no use to a test, so every test ctest
# runs from this tree (the live ones and the clients they start, whatever
# registered them) goes without them. gtest_discover_tests cannot carry a
# second ENVIRONMENT value, so ctest sets it in its own environment, which
# every test inherits.
file(WRITE "${CMAKE_BINARY_DIR}/tv_test_environment.cmake" "set(ENV{MONGOC_DISABLE_SHM} 1)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_BINARY_DIR}/tv_test_environment.cmake")

function(_tv_add_testserver_fixture kind fixture)
  set(dir "${TV_TESTSERVER_ROOT}/${kind}")
  set(extra ${ARGN})
  add_test(NAME ${fixture}_start
           COMMAND "${TV_TESTSERVER_SH}" start "${dir}" ${extra})
  add_test(NAME ${fixture}_stop
           COMMAND "${TV_TESTSERVER_SH}" stop "${dir}")
  set_tests_properties(${fixture}_start PROPERTIES
    FIXTURES_SETUP "${fixture};testserver_all"
    ENVIRONMENT "TV_FERRETDB=${TV_FERRETDB_BINARY}"
    LABELS live
    TIMEOUT 60)
  set_tests_properties(${fixture}_stop PROPERTIES
    FIXTURES_CLEANUP "${fixture};testserver_all"
    LABELS live
    TIMEOUT 60)
endfunction()

_tv_add_testserver_fixture(plain testserver)
_tv_add_testserver_fixture(tls testserver_tls --tls)
_tv_add_testserver_fixture(auth testserver_auth --auth)

function(_tv_fixture_of kind out_fixture out_var)
  if(kind STREQUAL "plain")
    set(${out_fixture} testserver PARENT_SCOPE)
    set(${out_var} TV_TEST_SERVER_DIR PARENT_SCOPE)
  elseif(kind STREQUAL "tls")
    set(${out_fixture} testserver_tls PARENT_SCOPE)
    set(${out_var} TV_TEST_SERVER_DIR_TLS PARENT_SCOPE)
  elseif(kind STREQUAL "auth")
    set(${out_fixture} testserver_auth PARENT_SCOPE)
    set(${out_var} TV_TEST_SERVER_DIR_AUTH PARENT_SCOPE)
  else()
    message(FATAL_ERROR "unknown test server kind '${kind}' (plain, tls, auth)")
  endif()
endfunction()

function(tv_live_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;WORKING_DIRECTORY;TIMEOUT"
                        "COMMAND;FIXTURES;LABELS")
  if(NOT arg_NAME OR NOT arg_COMMAND)
    message(FATAL_ERROR "tv_live_test: NAME and COMMAND are required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tv_live_test: unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_FIXTURES)
    set(arg_FIXTURES plain)
  endif()

  set(wd)
  if(arg_WORKING_DIRECTORY)
    set(wd WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND} ${wd})

  foreach(kind IN LISTS arg_FIXTURES)
    _tv_fixture_of(${kind} fixture var)
    set_property(TEST ${arg_NAME} APPEND PROPERTY FIXTURES_REQUIRED ${fixture})
    set_property(TEST ${arg_NAME} APPEND PROPERTY
                 ENVIRONMENT "${var}=${TV_TESTSERVER_ROOT}/${kind}")
  endforeach()
  set_property(TEST ${arg_NAME} APPEND PROPERTY LABELS live ${arg_LABELS})
  if(arg_TIMEOUT)
    set_property(TEST ${arg_NAME} PROPERTY TIMEOUT ${arg_TIMEOUT})
  endif()
endfunction()

function(tv_live_gtest)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;TIMEOUT" "FIXTURES")
  if(NOT arg_TARGET)
    message(FATAL_ERROR "tv_live_gtest: TARGET is required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tv_live_gtest: unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_FIXTURES)
    set(arg_FIXTURES plain)
  endif()
  list(REMOVE_DUPLICATES arg_FIXTURES)
  list(LENGTH arg_FIXTURES n)
  if(n EQUAL 1)
    _tv_fixture_of(${arg_FIXTURES} fixture var)
  else()
    foreach(kind IN LISTS arg_FIXTURES)
      _tv_fixture_of(${kind} fixture var)  # validates the name
    endforeach()
    set(fixture testserver_all)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()

  include(GoogleTest)
  gtest_discover_tests(${arg_TARGET}
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      FIXTURES_REQUIRED ${fixture}
      ENVIRONMENT "TV_TEST_SERVER_ROOT=${TV_TESTSERVER_ROOT}"
      LABELS live
      TIMEOUT ${arg_TIMEOUT})
endfunction()
