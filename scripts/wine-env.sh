# Sourced: sets up the Wine environment for a build tree and starts a
# persistent wineserver.  Usage: . scripts/wine-env.sh BUILD_DIR ; ... ; lw_wine_stop
lw_build=$(cd "${1:-build}" && pwd)
export WINEPREFIX="$lw_build/wineprefix"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win32
# no Mono or Gecko installers: the prefix stays offline and quick to boot
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=
lw_wine_start() {
  if [ ! -f "$WINEPREFIX/.lw-ready2" ]; then
    mkdir -p "$WINEPREFIX"
    wine wineboot -i </dev/null >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    # a crashing program ends at once instead of waiting in winedbg
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 1 /f </dev/null >/dev/null 2>&1
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d 'cmd.exe /c rem %ld %ld' /f </dev/null >/dev/null 2>&1
    wineserver -k >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.lw-ready2"
  fi
  # an already running server for this prefix is fine
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine wineboot </dev/null >/dev/null 2>&1 || true
}
lw_wine_stop() { wineserver -k >/dev/null 2>&1 || true; }
