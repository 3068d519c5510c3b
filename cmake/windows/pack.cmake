# Packs the Windows programs into calckit-<version>-windows.zip, laid out
# for someone who unzips it and runs the programs from a console:
#
#   calckit-<version>-windows/
#     <tool>.exe                     every program of TOOLS (the kit's KIT_TOOLS)
#     README.md, HACKING.md          the kit's guide and the developers' one
#     manuals/<tool>.txt             each manual page as plain text
#     z80/README.md, z80/*.z80       nibpak's Z80 decompressors and their guide
#     road.cmd                       the worked example's road, ending with spasm-ng
#     example/                       its sources and assets, and beep.wav made
#                                    here with sox (Windows has no sox)
#
# Texts get CR LF line ends, as the kit's own text files have; the programs,
# the Z80 sources and the example's files are copied byte for byte.
#   cmake -DSOURCE=<tree> -DBIN=<dir of .exe> -DOUT=<build dir>
#         -DVERSION=<x.y.z> -DTOOLS="nibpak;..." -DGROFF=<groff> -DSOX=<sox>
#         -P pack.cmake
cmake_minimum_required(VERSION 3.17)  # the policies of the build, also in script mode
foreach(var SOURCE BIN OUT VERSION TOOLS GROFF SOX)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "pack.cmake needs -D${var}=...")
  endif()
endforeach()

set(name calckit-${VERSION}-windows)
set(stage ${OUT}/${name})
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/manuals ${stage}/z80 ${stage}/example)

# A text file with every line ending in CR LF.
function(copytext from to)
  file(READ ${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${to} "${text}")
endfunction()

# A manual page in Windows' words (kitio/systemwords.txt): first the
# entries only the pages use, which are roff as they stand, then the
# others, their backslashes written as roff's \e.  "%" is each tool's name.
include(${SOURCE}/cmake/systemwords.cmake)
kit_systemwords(${SOURCE}/kitio/systemwords.txt W)
function(windowspage from to)
  file(READ ${from} page)
  foreach(pageonly TRUE FALSE)
    foreach(name IN LISTS W_NAMES)
      set(ispage FALSE)
      if(name MATCHES "^page:")
        set(ispage TRUE)
      endif()
      if((pageonly AND NOT ispage) OR (NOT pageonly AND ispage))
        continue()
      endif()
      set(linux "${W_${name}_LINUX}")
      set(windows "${W_${name}_WINDOWS}")
      if(NOT pageonly)
        string(REPLACE "\\" "\\e" windows "${windows}")
      endif()
      string(REPLACE "<semicolon>" ";" linux "${linux}")
      string(REPLACE "<br>" "\n" linux "${linux}")
      string(REPLACE "<semicolon>" ";" windows "${windows}")
      string(REPLACE "<br>" "\n" windows "${windows}")
      set(each -)
      if(linux MATCHES "%")
        set(each ${TOOLS})
      endif()
      foreach(tool IN LISTS each)
        string(REPLACE "%" "${tool}" l "${linux}")
        string(REPLACE "%" "${tool}" w "${windows}")
        string(FIND "${page}" "${l}" at)
        if(NOT at EQUAL -1)
          set_property(GLOBAL APPEND PROPERTY kit_words_used ${name})
        endif()
        string(REPLACE "${l}" "${w}" page "${page}")
      endforeach()
    endforeach()
  endforeach()
  file(WRITE ${to} "${page}")
endfunction()

foreach(tool ${TOOLS})
  if(NOT EXISTS ${BIN}/${tool}.exe)
    message(FATAL_ERROR "${BIN}/${tool}.exe is missing: build the programs first")
  endif()
  file(COPY ${BIN}/${tool}.exe DESTINATION ${stage})
  windowspage(${SOURCE}/${tool}/${tool}.1 ${stage}/manuals/${tool}.1)
  execute_process(
    COMMAND ${GROFF} -t -man -Tutf8 -P-cbou ${stage}/manuals/${tool}.1
    OUTPUT_FILE ${stage}/manuals/${tool}.txt.lf
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "groff could not format ${tool}/${tool}.1")
  endif()
  copytext(${stage}/manuals/${tool}.txt.lf ${stage}/manuals/${tool}.txt)
  file(REMOVE ${stage}/manuals/${tool}.txt.lf ${stage}/manuals/${tool}.1)
endforeach()

# An entry for the pages that no page holds any more would leave its Linux
# text in the zip unseen.
get_property(used GLOBAL PROPERTY kit_words_used)
foreach(name IN LISTS W_NAMES)
  if(name MATCHES "^page:" AND NOT name IN_LIST used)
    message(FATAL_ERROR "kitio/systemwords.txt: no manual page holds the Linux text of ${name}")
  endif()
endforeach()

copytext(${SOURCE}/README.md ${stage}/README.md)
if(EXISTS ${SOURCE}/HACKING.md)
  copytext(${SOURCE}/HACKING.md ${stage}/HACKING.md)
endif()
copytext(${SOURCE}/nibpak/z80/README.md ${stage}/z80/README.md)
file(GLOB routines ${SOURCE}/nibpak/z80/*.z80)
file(COPY ${routines} DESTINATION ${stage}/z80)

# The worked example, and its road for cmd.
file(COPY ${SOURCE}/example/road-spasm.z80 ${SOURCE}/example/road.z80 ${SOURCE}/example/ship.pbm
     ${SOURCE}/example/level.dat DESTINATION ${stage}/example)
copytext(${SOURCE}/example/road.cmd ${stage}/road.cmd)
# beep.wav by the road's own sox command, the one line of build.sh's road
# that begins with "sox ".
file(STRINGS ${SOURCE}/example/build.sh soxline REGEX "^sox ")
list(LENGTH soxline count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "example/build.sh should hold one sox command, not ${count}")
endif()
string(REGEX REPLACE "^sox " "" soxline "${soxline}")
separate_arguments(soxargs UNIX_COMMAND "${soxline}")
execute_process(COMMAND ${SOX} ${soxargs} WORKING_DIRECTORY ${stage}/example RESULT_VARIABLE failed)
if(failed OR NOT EXISTS ${stage}/example/beep.wav)
  message(FATAL_ERROR "sox could not make example/beep.wav")
endif()

file(REMOVE ${OUT}/${name}.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${name}.zip --format=zip ${name}
                WORKING_DIRECTORY ${OUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not write ${OUT}/${name}.zip")
endif()
message(STATUS "Windows package: ${OUT}/${name}.zip")
