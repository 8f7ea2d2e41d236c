@echo off
rem Registers the CBF picture codec with Windows, so that programs that open
rem pictures through Windows Imaging Component open CBF files: x64\cbfwic.dll
rem for 64-bit programs (on 64-bit Windows) and x86\cbfwic.dll for 32-bit ones.
rem The registration names the DLLs where they are: keep this folder in place.
rem   install-codec.cmd      registers
rem   install-codec.cmd /u   removes the registration (uninstall-codec.cmd)
rem Registration needs administrator rights. Without them the script asks
rem Windows for them once and runs again with them in a window of its own
rem (given /elevated as well), which shows what was done and waits for a key;
rem this window waits for that one and ends with its exit status.
setlocal
rem Taken before "shift", which shifts the script's own name away too.
set "folder=%~dp0"
set "CBFCODEC_SCRIPT=%~f0"
set "undo="
set "elevated="
:arguments
if "%~1"=="" goto :arguments_read
if /i "%~1"=="/u" (
  set "undo=/u"
) else if /i "%~1"=="/elevated" (
  set "elevated=1"
) else (
  echo Unknown argument "%~1". Usage: install-codec.cmd [/u]
  exit /b 2
)
shift
goto :arguments
:arguments_read

rem A window opened for this script alone (double-clicked, "Run as
rem administrator", the copy given the rights) closes when the script ends:
rem there it waits for a key, so that what was done can be read. Such a
rem window's command line names the script (uninstall-codec.cmd holds the
rem name too).
set "command_line=%cmdcmdline:"=%"
set "own_window=%elevated%"
if /i not "%command_line:install-codec.cmd=%"=="%command_line%" set "own_window=1"

rem Started from the window of the zip file, not from the unpacked folder:
rem Windows then unpacks the script alone into a temporary folder named for
rem the zip file (...\Temp1_cbfconv-1.0.0-windows.zip\), without the DLLs.
if /i "%folder:~-5%"==".zip\" goto :inside_zip

rem The copy started with administrator rights does not test for them again:
rem "net session" also fails for an administrator when the Server service
rem is stopped, and regsvr32 says so if the rights are missing after all.
if not defined elevated (
  net session >nul 2>&1
  if errorlevel 1 goto :ask_for_rights
)

rem 64-bit Windows has two registries of codecs, one per bitness; a 32-bit
rem command prompt reaches the 64-bit tools through Sysnative.
set "failed="
set "tools64="
if exist "%SystemRoot%\Sysnative\regsvr32.exe" (
  set "tools64=%SystemRoot%\Sysnative"
) else if exist "%SystemRoot%\SysWOW64\regsvr32.exe" (
  set "tools64=%SystemRoot%\System32"
)
if defined tools64 (
  call :register "%tools64%\regsvr32.exe" "%folder%x64\cbfwic.dll"
  call :register "%SystemRoot%\SysWOW64\regsvr32.exe" "%folder%x86\cbfwic.dll"
) else (
  call :register "%SystemRoot%\System32\regsvr32.exe" "%folder%x86\cbfwic.dll"
)
if defined own_window pause
if defined failed exit /b 1
exit /b 0

:inside_zip
echo This script was started from inside the zip file, so Windows unpacked it
echo alone into a temporary folder, without the codec:
echo   "%folder%"
echo Unpack the zip file first: right-click it, choose "Extract All...", and
echo press Extract. Then run install-codec.cmd in the unpacked folder.
if defined own_window pause
exit /b 1

:ask_for_rights
if defined undo (
  set "task=unregister the codec"
  set "unchanged=the codec stays registered"
) else (
  set "task=register the codec"
  set "unchanged=the codec was not registered"
)
echo Administrator rights are needed to %task%; Windows asks for them.
echo The window that opens with them shows what was done.
rem PowerShell takes the script's path and arguments from the environment,
rem so no character of a folder's name is read as part of its command.
rem 1223 is Windows' code for an operation the user cancelled.
set "CBFCODEC_ARGUMENTS=%undo% /elevated"
powershell -NoProfile -NonInteractive -Command "try { $p = Start-Process -FilePath $env:CBFCODEC_SCRIPT -ArgumentList $env:CBFCODEC_ARGUMENTS -Verb RunAs -Wait -PassThru -ErrorAction Stop; exit $p.ExitCode } catch { exit 1223 }"
if %errorlevel% equ 1223 (
  echo Administrator rights were not granted, so %unchanged%.
  if defined own_window pause
  exit /b 1
)
exit /b %errorlevel%

:register
if not exist "%~2" (
  echo Not found: "%~2"
  set "failed=1"
  exit /b 1
)
"%~1" /s %undo% "%~2"
if errorlevel 1 (
  echo Failed: regsvr32 %undo% "%~2"
  set "failed=1"
  exit /b 1
)
if defined undo (echo Unregistered: "%~2") else (echo Registered: "%~2")
exit /b 0
