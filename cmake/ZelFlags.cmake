# Compiler and linker settings shared by every target.

add_compile_options(-Wall -Wextra -Werror -Wformat=2 -Wshadow)

if(ZEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# zel_shipped_library(target versionScript sources...)
#
# A shipped library is C++ inside and C outside: no exceptions, no RTTI,
# hidden visibility, and linked by the C driver so that neither libstdc++
# nor libgcc_s becomes a NEEDED entry. The version script lists exactly the
# exported names; everything else stays local.
function(zel_shipped_library target script)
  add_library(${target} SHARED ${ARGN})
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    -fvisibility=hidden -fstack-usage)
  target_include_directories(${target}
    PUBLIC  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/inc>
    PRIVATE ${PROJECT_SOURCE_DIR}/services/inc)
  set_target_properties(${target} PROPERTIES
    LINKER_LANGUAGE C
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${script} -Wl,--as-needed -Wl,-z,relro,-z,now
    -static-libgcc)
endfunction()
