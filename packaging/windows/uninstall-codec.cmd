@echo off
rem Removes the registration of the CBF picture codec made by install-codec.cmd.
setlocal
set "folder=%~dp0"
rem Started from the window of the zip file, Windows unpacks this script
rem alone, without install-codec.cmd (see there).
if /i "%folder:~-5%"==".zip\" goto :inside_zip
call "%folder%install-codec.cmd" /u
exit /b %errorlevel%

:inside_zip
echo This script was started from inside the zip file, so Windows unpacked it
echo alone into a temporary folder, without the codec:
echo   "%folder%"
echo Unpack the zip file first: right-click it, choose "Extract All...", and
echo press Extract. Then run uninstall-codec.cmd in the unpacked folder.
set "command_line=%cmdcmdline:"=%"
if /i not "%command_line:uninstall-codec.cmd=%"=="%command_line%" pause
exit /b 1
