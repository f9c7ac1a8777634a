# Sourced: runs the real proxies that the tunnel tests talk to, on fixed
# loopback ports, with private configuration under the build tree.
#   . scripts/proxies.sh BUILD_DIR ; lw_proxies_start ; ... ; lw_proxies_stop
# lw_proxies_start exports the LW_* variables the tests read; a test whose
# variables are absent skips itself, so a bare ctest run still passes.
lw_proxy_dir="$(cd "${1:-build}" && pwd)/proxies"

# fixed high loopback ports (override by exporting them before sourcing)
: "${LW_TINYPROXY_PORT:=18180}"        # HTTP CONNECT, no authorization
: "${LW_TINYPROXY_AUTH_PORT:=18181}"   # HTTP CONNECT, BasicAuth
: "${LW_MICROSOCKS_PORT:=18182}"       # SOCKS5, no authentication
: "${LW_MICROSOCKS_AUTH_PORT:=18183}"  # SOCKS5, user and password
: "${LW_PROXY_TARGET_FIRST:=18190}"    # test targets listen in FIRST..LAST
: "${LW_PROXY_TARGET_LAST:=18199}"
: "${LW_PROXY_USER:=lwuser}"
: "${LW_PROXY_PASS:=lw-test-pass}"

lw_proxy_pids=()

lw__tinyproxy_conf() {   # lw__tinyproxy_conf NAME PORT [auth]
  local name=$1 port=$2 auth=${3:-} conf="$lw_proxy_dir/$1.conf" p
  {
    echo "Port $port"
    echo "Listen 127.0.0.1"
    echo "Allow 127.0.0.1"
    echo "Timeout 30"
    echo "MaxClients 50"
    echo "LogLevel Info"
    echo "LogFile \"$lw_proxy_dir/$name.log\""
    echo "PidFile \"$lw_proxy_dir/$name.pid\""
    echo "DisableViaHeader Yes"
    for ((p = LW_PROXY_TARGET_FIRST; p <= LW_PROXY_TARGET_LAST; p++)); do echo "ConnectPort $p"; done
    if [ -n "$auth" ]; then echo "BasicAuth $LW_PROXY_USER $LW_PROXY_PASS"; fi
    if [ "$(id -u)" -eq 0 ]; then echo "User nobody"; echo "Group nogroup"; fi
  } > "$conf"
  [ "$(id -u)" -eq 0 ] && chmod 0777 "$lw_proxy_dir"
  echo "$conf"
}

lw__wait_port() {   # lw__wait_port PORT: up to 5 s for a listener on 127.0.0.1:PORT
  local i
  for ((i = 0; i < 50; i++)); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "proxies: nothing listens on 127.0.0.1:$1" >&2
  return 1
}

lw_proxies_start() {
  mkdir -p "$lw_proxy_dir"
  if ! command -v tinyproxy >/dev/null || ! command -v microsocks >/dev/null; then
    echo "proxies: tinyproxy or microsocks missing; the tunnel tests against real proxies will skip" >&2
    return 0
  fi
  local conf
  conf=$(lw__tinyproxy_conf tinyproxy "$LW_TINYPROXY_PORT")
  tinyproxy -d -c "$conf" </dev/null >"$lw_proxy_dir/tinyproxy.out" 2>&1 &
  lw_proxy_pids+=($!)
  conf=$(lw__tinyproxy_conf tinyproxy-auth "$LW_TINYPROXY_AUTH_PORT" auth)
  tinyproxy -d -c "$conf" </dev/null >"$lw_proxy_dir/tinyproxy-auth.out" 2>&1 &
  lw_proxy_pids+=($!)
  microsocks -i 127.0.0.1 -p "$LW_MICROSOCKS_PORT" </dev/null >"$lw_proxy_dir/microsocks.out" 2>&1 &
  lw_proxy_pids+=($!)
  microsocks -i 127.0.0.1 -p "$LW_MICROSOCKS_AUTH_PORT" -u "$LW_PROXY_USER" -P "$LW_PROXY_PASS" \
    </dev/null >"$lw_proxy_dir/microsocks-auth.out" 2>&1 &
  lw_proxy_pids+=($!)
  local port ok=1
  for port in "$LW_TINYPROXY_PORT" "$LW_TINYPROXY_AUTH_PORT" "$LW_MICROSOCKS_PORT" "$LW_MICROSOCKS_AUTH_PORT"; do
    lw__wait_port "$port" || ok=0
  done
  if [ $ok -eq 1 ]; then
    export LW_TINYPROXY_PORT LW_TINYPROXY_AUTH_PORT LW_MICROSOCKS_PORT LW_MICROSOCKS_AUTH_PORT
    export LW_PROXY_TARGET_FIRST LW_PROXY_TARGET_LAST LW_PROXY_USER LW_PROXY_PASS
  else
    echo "proxies: not all proxies came up; the tunnel tests against real proxies will skip (fail under CI=true)" >&2
    lw_proxies_stop
  fi
}

lw_proxies_stop() {
  local pid
  for pid in "${lw_proxy_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${lw_proxy_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  lw_proxy_pids=()
  export -n LW_TINYPROXY_PORT LW_TINYPROXY_AUTH_PORT LW_MICROSOCKS_PORT LW_MICROSOCKS_AUTH_PORT
}
