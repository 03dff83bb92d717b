# Database tests run against a private PostgreSQL server that CTest starts and stops around them.
#
# suite_db_server(FIXTURE name SQL file...): the fixture's server, one per build folder (its state
# in <build>/dbtest/<name>), with the SQL files loaded into its template database.
# suite_db_test(name FIXTURE name SOURCES ... [LIBS ...] [LABELS ...] [SERIAL]): a GoogleTest
# program as suite_test makes one, every case needing the fixture's server; SERIAL runs its cases
# one at a time.
set(SUITE_DB_SERVER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tests/pgserver.sh CACHE INTERNAL "The database tests' server script")

function(suite_db_server)
  cmake_parse_arguments(A "" "FIXTURE" "SQL" ${ARGN})
  set(state ${CMAKE_BINARY_DIR}/dbtest/${A_FIXTURE})
  add_test(NAME ${A_FIXTURE}_start COMMAND bash ${SUITE_DB_SERVER_SCRIPT} start ${state} ${A_SQL})
  add_test(NAME ${A_FIXTURE}_stop COMMAND bash ${SUITE_DB_SERVER_SCRIPT} stop ${state})
  set_tests_properties(${A_FIXTURE}_start PROPERTIES FIXTURES_SETUP ${A_FIXTURE} TIMEOUT 120 LABELS db)
  set_tests_properties(${A_FIXTURE}_stop PROPERTIES FIXTURES_CLEANUP ${A_FIXTURE} TIMEOUT 60 LABELS db)
endfunction()

function(suite_db_test name)
  cmake_parse_arguments(A "SERIAL" "FIXTURE;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  suite_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SUITE_TEST_OUT})
  target_link_libraries(${name} PRIVATE ${A_LIBS} platform_db_testsupport GTest::gtest GTest::gtest_main
                        GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE SUITE_OUT_DIR="${SUITE_OUT}" SUITE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    DB_SERVER_STATE="${CMAKE_BINARY_DIR}/dbtest/${A_FIXTURE}/server.ini"
    DB_SERVER_SCRIPT="${SUITE_DB_SERVER_SCRIPT}")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  list(APPEND A_LABELS db)
  string(JOIN "," A_LABELS ${A_LABELS})
  set(props TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}" FIXTURES_REQUIRED ${A_FIXTURE})
  if(A_SERIAL)
    list(APPEND props RESOURCE_LOCK ${name})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${SUITE_TEST_OUT}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props} ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "XDG_RUNTIME_DIR=set:${SUITE_TEST_RUNTIME}")
endfunction()
