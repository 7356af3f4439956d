# SPDX-License-Identifier: MIT
# Timer list and host information of tarvo3.
add_library(tarvo3_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/timer_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_info.cpp)
target_include_directories(tarvo3_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
