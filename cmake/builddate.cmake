# cmake -DSOURCE=<source tree> -DOUT=<file> -P builddate.cmake
# Writes to OUT the build's date as seconds since 1970 (SOURCE_DATE_EPOCH):
# the environment's when it is set, else the time of the last commit of the
# source tree, else nothing (a tree outside git: the compilers then use the
# time of each compilation).  OUT is only rewritten when the date changes, so
# that what depends on it is compiled again exactly then.
set(date "$ENV{SOURCE_DATE_EPOCH}")
if(date STREQUAL "")
  find_program(KIT_GIT git)
  if(KIT_GIT)
    # Only the tree's own history: a tree unpacked inside another repository
    # is not dated by that repository's commits.
    execute_process(COMMAND ${KIT_GIT} -C ${SOURCE} rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${SOURCE}" source)
    endif()
    if(status EQUAL 0 AND top STREQUAL source)
      execute_process(COMMAND ${KIT_GIT} -C ${SOURCE} log -1 --format=%ct
                      OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE status ERROR_QUIET)
      if(NOT status EQUAL 0)
        set(date "")
      endif()
    endif()
  endif()
elseif(NOT date MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${date}\": it must be a number of seconds since 1970")
endif()
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT EXISTS ${OUT} OR NOT old STREQUAL date)
  file(WRITE ${OUT} "${date}")
endif()
