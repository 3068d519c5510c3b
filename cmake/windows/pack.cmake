# Packs the Windows programs into calckit-<version>-windows.zip, laid out
# for someone who unzips it and runs the programs from a console:
#
#   calckit-<version>-windows/
#     nibpak.exe sndpack.exe spritegen.exe picstrip.exe pkgobj.exe rawprog.exe
#     README.md, HACKING.md          the kit's guide and the developers' one
#     manuals/<tool>.txt             each manual page as plain text
#     z80/README.md, z80/*.z80       nibpak's Z80 decompressors and their guide
#
# Texts get CR LF line ends, as the kit's own text files have; the programs
# and the Z80 sources are copied byte for byte.
#   cmake -DSOURCE=<tree> -DBIN=<dir of .exe> -DOUT=<build dir>
#         -DVERSION=<x.y.z> -DTOOLS="nibpak;..." -DGROFF=<groff> -P pack.cmake
foreach(var SOURCE BIN OUT VERSION TOOLS GROFF)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "pack.cmake needs -D${var}=...")
  endif()
endforeach()

set(name calckit-${VERSION}-windows)
set(stage ${OUT}/${name})
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/manuals ${stage}/z80)

# A text file with every line ending in CR LF.
function(copytext from to)
  file(READ ${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${to} "${text}")
endfunction()

foreach(tool ${TOOLS})
  if(NOT EXISTS ${BIN}/${tool}.exe)
    message(FATAL_ERROR "${BIN}/${tool}.exe is missing: build the programs first")
  endif()
  file(COPY ${BIN}/${tool}.exe DESTINATION ${stage})
  execute_process(
    COMMAND ${GROFF} -t -man -Tutf8 -P-cbou ${SOURCE}/${tool}/${tool}.1
    OUTPUT_FILE ${stage}/manuals/${tool}.txt.lf
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "groff could not format ${tool}/${tool}.1")
  endif()
  copytext(${stage}/manuals/${tool}.txt.lf ${stage}/manuals/${tool}.txt)
  file(REMOVE ${stage}/manuals/${tool}.txt.lf)
endforeach()

copytext(${SOURCE}/README.md ${stage}/README.md)
if(EXISTS ${SOURCE}/HACKING.md)
  copytext(${SOURCE}/HACKING.md ${stage}/HACKING.md)
endif()
copytext(${SOURCE}/nibpak/z80/README.md ${stage}/z80/README.md)
file(GLOB routines ${SOURCE}/nibpak/z80/*.z80)
file(COPY ${routines} DESTINATION ${stage}/z80)

file(REMOVE ${OUT}/${name}.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${name}.zip --format=zip ${name}
                WORKING_DIRECTORY ${OUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not write ${OUT}/${name}.zip")
endif()
message(STATUS "Windows package: ${OUT}/${name}.zip")
