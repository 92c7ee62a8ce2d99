@echo off
rem Converts a DOS program into a ZORM executable with exe2zorm, and fails (exit code 1)
rem exactly when nothing was converted: when exe2zorm's exit code is not 0 or it wrote
rem anything on standard error, which it does on every failure and whenever the
rem arguments do not fit, or when it did not run at all. Standard error goes to a file
rem in a directory of its own in %TEMP% for the run (never beside OUTPUT, which may be
rem the device NUL), and is shown.
rem
rem   convert.bat INPUT OUTPUT [-s#]
rem
rem From another batch file: call convert.bat prog.exe prog
rem In a makefile for nmake:
rem   prog: prog.exe
rem           convert.bat prog.exe prog
rem EXE2ZORM names the tool where it is not exe2zorm on the PATH.
setlocal
if not defined EXE2ZORM set EXE2ZORM=exe2zorm
rem The directory is the run's own: mkdir fails where the name exists, a directory just
rem made by a run started at the same moment (with the same %RANDOM%) too, and the next
rem name is tried. Its failure is read from ERRORLEVEL, which "(call )" sets to 0 first:
rem mkdir leaves it as it was when it succeeds.
set tries=0
:fresh
set /a tries+=1
if %tries% gtr 100 goto nodir
set "own=%TEMP%\exe2zorm-%RANDOM%-%RANDOM%"
(call )
mkdir "%own%" 2>nul
if errorlevel 1 goto fresh
set "why=%own%\why"
"%EXE2ZORM%" %* 2>"%why%"
set status=%ERRORLEVEL%
rem No file: the redirection failed, and exe2zorm never ran.
set size=
if exist "%why%" for %%A in ("%why%") do set size=%%~zA
rem The line is UTF-8: shown through code page 65001, then the console's own again.
for /f "tokens=2 delims=:." %%P in ('chcp') do set "page=%%P"
chcp 65001 >nul 2>nul
if exist "%why%" type "%why%" 1>&2
if defined page chcp %page% >nul 2>nul
del "%why%" 2>nul
rd "%own%" 2>nul
if not defined size exit /b 1
if not "%status%"=="0" exit /b 1
if not "%size%"=="0" exit /b 1
exit /b 0
:nodir
echo convert.bat: cannot make a directory of its own in %TEMP% 1>&2
exit /b 1
