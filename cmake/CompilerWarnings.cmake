# Warnings are errors for our own targets only; third-party headers come in as
# system includes and are not affected.
function(lumatra_set_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX /permissive- /utf-8)
  endif()
endfunction()
