@echo off
rem Registers the CBF picture codec with Windows, so that programs that open
rem pictures through Windows Imaging Component open CBF files: x64\cbfwic.dll
rem for 64-bit programs (on 64-bit Windows) and x86\cbfwic.dll for 32-bit ones.
rem The registration names the DLLs where they are: keep this folder in place.
rem   install-codec.cmd      registers
rem   install-codec.cmd /u   removes the registration (uninstall-codec.cmd)
rem Registration needs administrator rights; without them the script asks
rem Windows for them and runs itself again.
setlocal
set "undo="
if /i "%~1"=="/u" set "undo=/u"
set "elevated=%~2"

net session >nul 2>&1
if errorlevel 1 (
  if defined elevated (
    echo Administrator rights were not granted.
    exit /b 1
  )
  powershell -NoProfile -Command "Start-Process -FilePath '%~f0' -ArgumentList '%undo% elevated' -Verb RunAs"
  exit /b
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
  call :register "%tools64%\regsvr32.exe" "%~dp0x64\cbfwic.dll"
  call :register "%SystemRoot%\SysWOW64\regsvr32.exe" "%~dp0x86\cbfwic.dll"
) else (
  call :register "%SystemRoot%\System32\regsvr32.exe" "%~dp0x86\cbfwic.dll"
)
if defined elevated pause
if defined failed exit /b 1
exit /b 0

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
