@echo off
rem Removes the registration of the CBF picture codec made by install-codec.cmd.
call "%~dp0install-codec.cmd" /u
