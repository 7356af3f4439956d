# SPDX-License-Identifier: MIT
# test_costs(PREFIX NAME=SECONDS...): the COST of the tests PREFIX<NAME>,
# about the seconds each takes on 15 CPUs. CTest starts the costliest
# first (until a run has measured them): a long test started late
# lengthens the whole run by as much.
function(test_costs prefix)
  foreach(pair ${ARGN})
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 name)
    list(GET pair 1 seconds)
    set_tests_properties(${prefix}${name} PROPERTIES COST ${seconds})
  endforeach()
endfunction()
