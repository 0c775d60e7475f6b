# Fails when a file of the console includes what its floor may not use:
#   core/ (types, address space, processor, controllers) includes only core/,
#     but for the sound unit's register writes (core/memory.cpp -> sound/apu.h,
#     the one pair of the console that uses each other);
#   picture/ and sound/ include core/ and themselves;
#   cartridge/ includes core/, picture/, sound/ and itself;
#   machine/ includes every floor of the console, never host/.
# No file of the console includes host/, Qt or SDL: it reaches its host only
# through the functions of core/host.h.
# cmake -DSOURCE_DIR=<tree> -P console_includes.cmake
cmake_minimum_required(VERSION 3.22)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
set(allowed_core "core")
set(allowed_picture "core|picture")
set(allowed_sound "core|sound")
set(allowed_cartridge "core|picture|sound|cartridge")
set(allowed_machine "core|picture|sound|cartridge|machine")
set(exceptions "core/memory.cpp:sound/apu.h")
set(foreign "^[ \t]*#[ \t]*include[ \t]*[<\"](host/|Qt|Q[A-Z][A-Za-z]*|SDL)")
set(found "")
set(checked 0)
foreach(dir core picture sound cartridge machine)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.cpp" "${SOURCE_DIR}/${dir}/*.inc")
  foreach(file ${files})
    math(EXPR checked "${checked} + 1")
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      string(STRIP "${line}" line)
      if(line MATCHES "${foreign}")
        string(APPEND found "\n  ${relative}: ${line} (host, Qt or SDL)")
      elseif(line MATCHES "\"([a-z_]+)/([^\"]+)\"")
        set(floor "${CMAKE_MATCH_1}")
        set(target "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
        if(NOT floor MATCHES "^(${allowed_${dir}})$" AND NOT "${relative}:${target}" IN_LIST exceptions)
          string(APPEND found "\n  ${relative}: ${line} (${dir}/ may not use ${floor}/)")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no console sources found under ${SOURCE_DIR}")
endif()
if(found)
  message(FATAL_ERROR "the console's floors include upwards or outside:${found}")
endif()
message(STATUS "${checked} console files include only their own floor and those below")
