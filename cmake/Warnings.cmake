# Warnings for the project's own targets.
function(vantle_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Woverloaded-virtual
                                           -Wconversion -Wsign-conversion
                                           -Wimplicit-fallthrough)
  if(VANTLE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
