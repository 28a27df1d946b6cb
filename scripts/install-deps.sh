#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (run as root).
# Only missing packages are installed, so a second run costs nothing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libxkbcommon-dev
  fonts-arphic-uming fonts-liberation
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libsodium-dev
  python3 python3-pyftpdlib vsftpd dante-server microsocks
  openssh-server openssh-client openssl curl procps util-linux iproute2 nftables
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
