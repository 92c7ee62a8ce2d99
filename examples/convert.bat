@echo off
rem Converts a DOS program into a ZORM executable with exe2zorm, and fails (exit code 1)
rem exactly when nothing was converted: when exe2zorm's exit code is not 0 or it wrote
rem anything on standard error, which it does on every failure and whenever the
rem arguments do not fit. Standard error goes to a file of its own in %TEMP% for the
rem run (never beside OUTPUT, which may be the device NUL), and is shown.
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
set "why=%TEMP%\exe2zorm-%RANDOM%-%RANDOM%.why"
"%EXE2ZORM%" %* 2>"%why%"
set status=%ERRORLEVEL%
set size=
for %%A in ("%why%") do set size=%%~zA
rem The line is UTF-8: shown through code page 65001, then the console's own again.
for /f "tokens=2 delims=:." %%P in ('chcp') do set "page=%%P"
chcp 65001 >nul 2>nul
type "%why%" 1>&2
if defined page chcp %page% >nul 2>nul
del "%why%"
if not "%status%"=="0" exit /b 1
if not "%size%"=="0" exit /b 1
exit /b 0
