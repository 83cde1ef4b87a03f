# Warnings and sanitizers shared by every target of the project.
add_library(korvas_options INTERFACE)
target_compile_options(korvas_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
# Every build of the project is quiet, and stays so: a warning fails it. A
# packager whose newer compiler finds new things to say turns this off.
option(KORVAS_WERROR "Treat compiler warnings as errors" ON)
if(KORVAS_WERROR)
  target_compile_options(korvas_options INTERFACE -Werror)
endif()
# GCC 12 reports overlapping copies in every `"literal" + std::string` it
# inlines at -O2 and above (its bug 105329); there are none, and the
# statements are too many and too plain to mark one by one.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(korvas_options INTERFACE -Wno-restrict)
endif()
target_compile_definitions(korvas_options INTERFACE
  KORVAS_SCRIPT_KEY=${KORVAS_SCRIPT_KEY}u
  KORVAS_VERSION="${PROJECT_VERSION}")
# Sanitizer builds also check the engine's own caches against fresh work.
if(KORVAS_SANITIZE OR KORVAS_TSAN)
  target_compile_definitions(korvas_options INTERFACE KORVAS_SELF_CHECKS=1)
endif()
if(KORVAS_SANITIZE)
  target_compile_options(korvas_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(korvas_options INTERFACE -fsanitize=address,undefined)
endif()
if(KORVAS_TSAN)
  # GCC warns that ThreadSanitizer does not model fences. Ours order the
  # compiler link's fields in memory shared with another process, which the
  # sanitizer cannot see in any case.
  target_compile_options(korvas_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  target_link_options(korvas_options INTERFACE -fsanitize=thread)
endif()
