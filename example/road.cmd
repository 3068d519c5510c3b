@echo off
rem The kit's road on Windows: from the drawing, the sound and the level in
rem example\ to the TI-83 Plus program example\ROAD.8xp, with the commands of
rem the README's Windows road, run in example\ with the programs of this
rem folder.  The assembler is spasm-ng (spasm.exe on PATH or in this folder).
rem beep.wav was made when the kit was built (Windows has no sox).
setlocal
set "KIT=%~dp0"
set "Z80=%KIT%z80"
set "PATH=%KIT%;%PATH%"
cd /d "%KIT%example"
if errorlevel 1 exit /b 1

rem The road, as the README gives it, command for command.
echo beep.wav| sndpack > NUL
if errorlevel 1 goto failed
pbmplain ship.pbm SHIP.PBM
if errorlevel 1 goto failed
echo SHIP.PBM| spritegen t > ship.asm
if errorlevel 1 goto failed
nibpak level.dat level.asm
if errorlevel 1 goto failed
for %%p in (spasm.exe) do if "%%~$PATH:p" == "" goto noassembler
spasm -I "%Z80%" road-spasm.z80 ROAD.bin > spasm.txt
type spasm.txt
find "error" spasm.txt > NUL
if not errorlevel 1 goto assemblerfailed
find "warning" spasm.txt > NUL
if not errorlevel 1 goto assemblerfailed
rawprog ROAD.bin ROAD.8xp ROAD
if errorlevel 1 goto failed
copy /y ROAD.bin ROAD.OBJ > NUL
if errorlevel 1 goto failed
pkgobj road
if errorlevel 1 goto failed
rem The end of the road.

echo road: made %CD%\ROAD.8xp
exit /b 0

:noassembler
>&2 echo road: the listings are made, but the assembler spasm-ng is not on PATH.
>&2 echo road: get spasm.exe from https://github.com/alberthdev/spasm-ng/releases,
>&2 echo road: put it in %KIT% and run road.cmd again, or run in %CD%:
>&2 echo   spasm -I "%Z80%" road-spasm.z80 ROAD.bin ^> spasm.txt
>&2 echo   type spasm.txt
>&2 echo   rawprog ROAD.bin ROAD.8xp ROAD
>&2 echo road: spasm-ng can end as if it went well after an error: read spasm.txt.
exit /b 1

:failed
>&2 echo road: the step above failed; nothing after it was run.
exit /b 1

:assemblerfailed
>&2 echo road: spasm-ng said an error or a warning (above, and in spasm.txt), whatever its status; nothing after it was run.
exit /b 1
