@echo off
rem Lists the houses whose picture the gallery would show as a broken image.
rem Drop static.ini, or the folder that holds it, on this file; or run it
rem beside static.ini. The window stays open until a key is pressed.
setlocal
"%~dp0building-index.exe" --check-pictures %1
set status=%ERRORLEVEL%
echo.
pause
exit /b %status%
