# Configures the fixture build with one CASE and checks the simulator link check's verdict.
#   cmake -DFIXTURE=dir -DWORK=dir -DSUITE_CMAKE_DIR=dir -DGENERATOR=name -DCASE=name
#         [-DCHAIN="a -> b -> sim_x"] -P sim_link_check_test.cmake
# Without CHAIN the configure must succeed; with it, it must fail naming that chain.
file(REMOVE_RECURSE "${WORK}/${CASE}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${FIXTURE}" -B "${WORK}/${CASE}" -G "${GENERATOR}"
          -DCASE=${CASE} -DSUITE_CMAKE_DIR=${SUITE_CMAKE_DIR}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT DEFINED CHAIN)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "case ${CASE}: the configure failed:\n${output}")
  endif()
  return()
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "case ${CASE}: the configure passed; expected it to fail on ${CHAIN}:\n${output}")
endif()
string(FIND "${output}" "A product target links a simulator (sim_ target):" at_head)
string(FIND "${output}" "  ${CHAIN}\n" at_chain)
if(at_head LESS 0 OR at_chain LESS 0)
  message(FATAL_ERROR "case ${CASE}: expected the chain \"${CHAIN}\" in:\n${output}")
endif()
