# SPDX-License-Identifier: MIT
# What the deliverables carry on a router's flash, counted in kilobytes:
# only the libraries and the C++ run time their code uses. With musl the
# run time (libc++, libc++abi, libunwind) is linked into each object, so
# whatever an object pulls in of it costs its full size there.

# Each function and datum in a section of its own, so that the links below
# can drop what nothing references.
add_compile_options(-ffunction-sections -fdata-sections)

# No DT_NEEDED entry for a library an object uses no symbol of (GCC's
# default on Debian, made explicit for every compiler). The sanitizers'
# run times must stay linked whatever the program references.
if(NOT SANITIZE AND NOT FUZZ)
  add_link_options(LINKER:--as-needed)
endif()
# One symbol hash table, the GNU one (as Debian's GCC links by default;
# musl's loader reads it too), not both. In -Wl form: zig's linker takes
# no -Xlinker for it.
add_link_options(-Wl,--hash-style=gnu)

if(NOT SANITIZE AND NOT FUZZ)
  add_library(footprint_no_demangle OBJECT ${CMAKE_CURRENT_LIST_DIR}/footprint/no_demangle.cpp)
endif()

# footprint_cxx_runtime(<target>... NONE|EXCEPTIONS)
#   NONE        code that uses no exceptions and no RTTI (the C-interface
#               libraries and wlanif_cli): compiled without them and without
#               unwind tables, so no unwinder, personality routine or
#               exception support is linked for it.
#   EXCEPTIONS  code that catches exceptions (tarvo3): it keeps them, but
#               not the demangler of the terminate handler.
# Programs and shared libraries are linked with --gc-sections.
function(footprint_cxx_runtime)
  list(POP_BACK ARGV mode)
  foreach(target ${ARGV})
    get_target_property(type ${target} TYPE)
    if(mode STREQUAL "NONE")
      target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
        -fno-unwind-tables -fno-asynchronous-unwind-tables)
    elseif(NOT mode STREQUAL "EXCEPTIONS")
      message(FATAL_ERROR "footprint_cxx_runtime: NONE or EXCEPTIONS, not ${mode}")
    endif()
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      target_link_options(${target} PRIVATE LINKER:--gc-sections)
      if(mode STREQUAL "EXCEPTIONS" AND TARGET footprint_no_demangle)
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:footprint_no_demangle>)
      endif()
    endif()
  endforeach()
endfunction()
