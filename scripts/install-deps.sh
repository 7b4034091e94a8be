#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the app need (only those that are missing).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  juce-modules-source libfreetype-dev libfontconfig1-dev libasound2-dev libjack-jackd2-dev
  libcurl4-openssl-dev libpng-dev libjpeg-dev zlib1g-dev libx11-dev libxrandr-dev libxinerama-dev
  libxcursor-dev libxcomposite-dev libxext-dev libgl-dev libgtk-3-dev
  libopus-dev libssl-dev openssl libwebsocketpp-dev libasio-dev rapidjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev lld
  jackd2 xvfb xdotool x11-apps x11-utils imagemagick procps iproute2 util-linux openbox
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js may come from elsewhere with its own npm; install Debian's only when there is none.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  # jackd2 asks about real-time priority; answer no.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections || true
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Node packages of the local session server.
top="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$top/tools/session-server/package.json" ]; then
  # npm writes its own record of the tree (node_modules/.package-lock.json) only once an install is complete,
  # so an install that was cut short is done again rather than taken for done.
  installed="$top/tools/session-server/node_modules/.package-lock.json"
  if [ ! -f "$installed" ] || [ "$top/tools/session-server/package-lock.json" -nt "$installed" ]; then
    (cd "$top/tools/session-server" && npm ci --no-audit --no-fund)
    touch "$installed"
  fi
fi
