#!/usr/bin/env bash
# The login demo: sets up, builds, starts the test connection server on loopback and
# runs the demo host under Wine, which loads Linkwright.dll, logs an account in
# (printing the queue position, the login result, a stop reason or an error code as
# the callbacks arrive), exchanges game messages with the server's echo and closes.
#
#   bash scripts/demo.sh [--method 0|2|3|4] [--auth unified|blob] [--relay]
#                        [--stop REASON] [--proxy socks] [--messages N] [--picture]
#
#   --method   body encryption: 2 salted TEA, 3 AES-CBC (default), 4 salted AES, 0 none
#   --auth     unified signature (default) or an authentication blob
#   --relay    log in, keep the identity, close, and come back with a relay connection
#   --stop R   the server stops the login with reason R (the demo shows -7 and R)
#   --proxy socks   connect through a real SOCKS5 proxy (microsocks) on loopback
#   --messages N    game messages to exchange (default 3)
#   --picture  after the messages, fetch the verification picture from the test
#              picture server (it sends a JPEG; the demo prints the BMP's path and size)
#   --help     this text
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${LW_BUILD_DIR:-$here/build}

method=3 auth=unified relay=0 stop="" proxy="" messages=3 picture=0
while [ $# -gt 0 ]; do
  case "$1" in
    --method) method=$2; shift 2 ;;
    --auth) auth=$2; shift 2 ;;
    --relay) relay=1; shift ;;
    --stop) stop=$2; shift 2 ;;
    --proxy) proxy=$2; shift 2 ;;
    --messages) messages=$2; shift 2 ;;
    --picture) picture=1; shift ;;
    --help|-h) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "demo: unknown option $1 (--help lists the options)" >&2; exit 2 ;;
  esac
done

bash "$here/scripts/build.sh" "$build" >/dev/null
. "$here/scripts/wine-env.sh" "$build"
server_pid=""
pic_pid=""
proxies_on=0
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$pic_pid" ]; then kill "$pic_pid" 2>/dev/null || true; wait "$pic_pid" 2>/dev/null || true; fi
  if [ $proxies_on -eq 1 ]; then lw_proxies_stop; fi
  lw_wine_stop
}
trap cleanup EXIT
lw_wine_start

# What the server does on each connection.
login="syn,ident,queinfo:3:10:5,queinfo:1:10:0,chgskey"
script="$login,echo" conns=1
host_args=(--method "$method" --auth "$auth" --messages "$messages")
if [ -n "$stop" ]; then
  script="syn,ident,queinfo:2:10:3,stop:$stop"
  host_args+=(--expect-error -7)
elif [ $relay -eq 1 ]; then
  script="$login|ident,echo" conns=2
  host_args+=(--relay)
fi

cd "$build/bin"
out=$(mktemp "${TMPDIR:-/tmp}/lw-demo-server.XXXXXX")
# The server checks the unified signature with the key the DLL seals it under.
wine connsvr.exe --key Lw-UnifiedSig-K1 --conns "$conns" --life 60000 --script "$script" >"$out" 2>&1 &
server_pid=$!
# the port a test server prints first, within 10 s ("" when none came)
server_port() {
  local p="" _
  for _ in $(seq 100); do
    p=$(sed -n 's/^port \([0-9]*\).*/\1/p' "$1" | head -1)
    [ -n "$p" ] && break
    sleep 0.1
  done
  echo "$p"
}
port=$(server_port "$out")
if [ -z "$port" ]; then echo "demo: the test connection server did not start" >&2; cat "$out" >&2; exit 1; fi
echo "demo: test connection server on 127.0.0.1:$port"

if [ "$proxy" = socks ]; then
  . "$here/scripts/proxies.sh" "$build"
  lw_proxies_start
  proxies_on=1
  if [ -z "${LW_MICROSOCKS_PORT:-}" ] || ! printenv LW_MICROSOCKS_PORT >/dev/null; then
    echo "demo: microsocks is not available" >&2; exit 1
  fi
  host_args+=(--socks "127.0.0.1:$LW_MICROSOCKS_PORT")
elif [ -n "$proxy" ]; then
  echo "demo: unknown proxy kind $proxy (socks)" >&2; exit 2
fi

pic_out=""
if [ $picture -eq 1 ]; then
  # the JPEG the tests' picture fixtures hold (made by cjpeg at build time)
  jpeg="$build/tests/handler/pictures/colour.jpg"
  [ -f "$jpeg" ] || { echo "demo: no test picture at $jpeg" >&2; exit 1; }
  pic_out=$(mktemp "${TMPDIR:-/tmp}/lw-demo-picsvr.XXXXXX")
  wine picsvr.exe --jpeg "$jpeg" --life 60000 >"$pic_out" 2>&1 &
  pic_pid=$!
  pic_port=$(server_port "$pic_out")
  if [ -z "$pic_port" ]; then echo "demo: the test picture server did not start" >&2; cat "$pic_out" >&2; exit 1; fi
  echo "demo: test picture server on 127.0.0.1:$pic_port"
  host_args+=(--picture "$pic_port")
fi

rc=0
wine demo_host.exe --port "$port" "${host_args[@]}" || rc=$?
sleep 0.3
sed 's/\r$//; s/^/server: /' "$out"
rm -f "$out"
if [ -n "$pic_out" ]; then
  # the request's bytes are long: only their head is shown
  sed 's/\r$//; s/^\(request .\{40\}\).*/\1.../; s/^/picture server: /' "$pic_out"
  rm -f "$pic_out"
fi
exit $rc
