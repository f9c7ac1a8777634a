#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks and cross-builds the third-party
# libraries from Debian's source packages into a cache under the build tree.
# Safe to run again: every step checks whether its result is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
deps=$build/deps
mkdir -p "$deps"

need_pkgs=()
for p in g++-mingw-w64-i686 wine wine32:i386 libz-mingw-w64-dev libgtest-dev cmake \
         tinyproxy microsocks openssl libjpeg-turbo-progs dpkg-dev make patch; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need_pkgs+=("$p")
done
sudo_=""; [ "$(id -u)" -eq 0 ] || sudo_=sudo
if [ ${#need_pkgs[@]} -gt 0 ]; then
  echo "setup: installing ${need_pkgs[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then $sudo_ dpkg --add-architecture i386; fi
  $sudo_ apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y -qq --no-install-recommends "${need_pkgs[@]}" >/dev/null
fi
# the tests resolve "localhost"; a bare root (debootstrap, some containers) has no
# /etc/hosts at all, so write Debian's default one then (an existing file is left alone)
if [ ! -e /etc/hosts ] && ! getent hosts localhost >/dev/null 2>&1; then
  echo "setup: no /etc/hosts; writing the default localhost entries"
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' | $sudo_ tee /etc/hosts >/dev/null
fi
# the proxies are started by the tests on their own ports; the packaged service stays off.
# Only the packaged daemon is stopped (by its service or its own pid file): the proxies
# of a test run in progress on this machine are left alone.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet tinyproxy 2>/dev/null; then
  systemctl stop tinyproxy || true
fi
pkg_pid=$(cat /run/tinyproxy/tinyproxy.pid 2>/dev/null || true)
if [ -n "$pkg_pid" ] && [ "$(cat "/proc/$pkg_pid/comm" 2>/dev/null)" = tinyproxy ]; then
  kill "$pkg_pid" 2>/dev/null || true
fi

toolchain=$here/cmake/mingw-i686.cmake
prefix=$deps/prefix
mkdir -p "$prefix"

# --- Debian source packages through a private apt configuration ---
apt_root=$deps/apt
fetch_source() {   # fetch_source NAME -> unpacked tree under $deps/src/NAME
  local name=$1
  local dest=$deps/src/$name
  if [ -f "$dest/.unpacked" ]; then return 0; fi
  mkdir -p "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$deps/src"
  if [ ! -f "$apt_root/.updated" ]; then
    : > "$apt_root/sources.list"
    # deb-src lines over the URIs the machine's own Debian sources name
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      grep -E '^[[:space:]]*deb[[:space:]]' "$f" | grep -v 'cdrom:' \
        | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >> "$apt_root/sources.list" || true
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk 'BEGIN{RS=""; FS="\n"}
           { types=""; uris=""; suites=""; comps=""; signed=""; off=0;
             for (i=1;i<=NF;i++) { line=$i; sub(/^[ \t]+/, "", line)
               if (line ~ /^#/) continue
               if (line ~ /^Enabled:[ \t]*(no|false|0)/) off=1
               else if (line ~ /^Types:/) { sub(/^Types:[ \t]*/, "", line); types=line }
               else if (line ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", line); uris=line }
               else if (line ~ /^Suites:/) { sub(/^Suites:[ \t]*/, "", line); suites=line }
               else if (line ~ /^Components:/) { sub(/^Components:[ \t]*/, "", line); comps=line }
               else if (line ~ /^Signed-By:/) { sub(/^Signed-By:[ \t]*/, "", line); signed=line } }
             if (off || types !~ /deb/ || uris == "" || uris ~ /cdrom:/) next
             n=split(uris, U, /[ \t]+/); m=split(suites, S, /[ \t]+/)
             opt = (signed != "" && signed !~ /^-/) ? " [signed-by=" signed "]" : ""
             for (a=1;a<=n;a++) for (b=1;b<=m;b++) print "deb-src" opt " " U[a] " " S[b] " " comps }' "$f" >> "$apt_root/sources.list"
    done
    sort -u -o "$apt_root/sources.list" "$apt_root/sources.list"
    apt-get -qq -o Dir::Etc::sourcelist="$apt_root/sources.list" -o Dir::Etc::sourceparts=- \
      -o Dir::State::Lists="$apt_root/lists" -o Dir::Cache="$apt_root/cache" \
      -o APT::Get::List-Cleanup=0 -o APT::Sandbox::User=root update \
      && touch "$apt_root/.updated" \
      || echo "setup: some deb-src indexes could not be fetched; trying with the rest" >&2
  fi
  local work=$deps/src/.dl-$name
  rm -rf "$work"; mkdir -p "$work"
  local aptc=(-o Dir::Etc::sourcelist="$apt_root/sources.list" -o Dir::Etc::sourceparts=-
              -o Dir::State::Lists="$apt_root/lists" -o Dir::Cache="$apt_root/cache"
              -o APT::Sandbox::User=root)
  # newest version first; a mirror may list a version whose files it lacks, so try each in turn
  local v ok=0
  for v in $(apt-cache "${aptc[@]}" showsrc "$name" 2>/dev/null | awk '/^Version:/{print $2}' | sort -u -r -V); do
    rm -rf "$work"; mkdir -p "$work"
    if (cd "$work" && apt-get -qq "${aptc[@]}" source "$name=$v" >/dev/null 2>&1); then ok=1; break; fi
  done
  [ $ok = 1 ] || { echo "setup: cannot fetch source of $name" >&2; return 1; }
  local tree
  tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  rm -rf "$dest"; mv "$tree" "$dest"; rm -rf "$work"
  touch "$dest/.unpacked"
}

cmake_dep() {   # cmake_dep NAME SRCDIR ARGS...
  local name=$1 src=$2; shift 2
  [ -f "$deps/.built-$name" ] && return 0
  local b=$deps/build-$name
  rm -rf "$b"
  cmake -S "$src" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >/dev/null
  cmake --build "$b" -j"${LW_JOBS:-$(nproc)}" >/dev/null
  cmake --install "$b" >/dev/null
  touch "$deps/.built-$name"
}

fetch_source expat
# Debian's later fixes test "XML_DTD == 1"; its CMake template defines the macro empty
sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$deps/src/expat/expat/expat_config.h.cmake"
cmake_dep expat "$deps/src/expat/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
  -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF

fetch_source libjpeg-turbo
cmake_dep libjpeg-turbo "$deps/src/libjpeg-turbo" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF

fetch_source libpng1.6
cmake_dep libpng "$deps/src/libpng1.6" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_ROOT=/usr/i686-w64-mingw32 -DCMAKE_POLICY_DEFAULT_CMP0074=NEW

# TinyXML is only unpacked here (apt-get source applies Debian's patches, the
# security fixes among them): the project's build copies it into its own tree,
# applies src/xmlparser/tinyxml_additions.patch and compiles it.
fetch_source tinyxml
# yajl: the peer of the JSON parser benchmark (its library only); its CMake
# file takes every Windows compiler for MSVC, so the GCC settings are chosen
fetch_source yajl
if [ ! -f "$deps/.built-yajl" ]; then
  sed -i 's/^IF (WIN32)$/IF (MSVC)/; s/^ELSE (WIN32)$/ELSE (MSVC)/; s/^ENDIF (WIN32)$/ENDIF (MSVC)/' "$deps/src/yajl/CMakeLists.txt"
  b=$deps/build-yajl
  rm -rf "$b"
  cmake -S "$deps/src/yajl" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$b" --target yajl_s -j"${LW_JOBS:-$(nproc)}" >/dev/null
  mkdir -p "$prefix/include/yajl" "$prefix/lib"
  cp "$b"/yajl-*/include/yajl/*.h "$prefix/include/yajl/"
  cp "$b"/yajl-*/lib/libyajl_s.a "$prefix/lib/libyajl.a"
  touch "$deps/.built-yajl"
fi
echo "setup: dependencies ready in $prefix"
