@echo off
rem Registers Tandrel's language files on this machine: the folder that holds them
rem (LangDir, the "lang" folder beside this script) and the names of the languages.
rem Run it once, as administrator, from the folder Tandrel was installed to.
rem The add-in is a 32-bit DLL, so the values go to the 32-bit view of the registry.
setlocal DisableDelayedExpansion
set "TANDREL_LANG=%~dp0lang"
if not exist "%TANDREL_LANG%\*.lng" goto nofiles
reg add "HKLM\Software\Morvane\Tandrel" /v LangDir /t REG_SZ /d "%TANDREL_LANG%" /f /reg:32 >nul
if errorlevel 1 goto failed
reg add "HKLM\Software\Morvane\Languages\1033" /v 1033 /t REG_SZ /d "English" /f /reg:32 >nul
if errorlevel 1 goto failed
reg add "HKLM\Software\Morvane\Languages\1033" /v 1031 /t REG_SZ /d "German" /f /reg:32 >nul
if errorlevel 1 goto failed
echo Tandrel languages registered: "%TANDREL_LANG%"
exit /b 0
:nofiles
echo No language files found in "%TANDREL_LANG%"
exit /b 2
:failed
echo The registry could not be written. Please run this script as administrator.
exit /b 1
