#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need.
# Runs apt-get only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev liblua5.4-dev
  zlib1g-dev libssl-dev libnvtt-dev libboost-dev libcurl4-openssl-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libwxgtk3.2-dev libwxgtk-webview3.2-dev xvfb xauth scrot
  rapidjson-dev python3 python3-pyftpdlib ccache libzstd-dev bison
  libpng-dev libturbojpeg0-dev libstb-dev pkg-config
  android-libetc1-dev libsquish-dev libnvtt-bin etc1tool lua5.4
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
