#!/usr/bin/env bash
# Installs what building and testing QVX RF needs on Debian 12: Debian packages through apt (as root, or through
# sudo when run by another user) and the front-end's npm packages through `npm ci` from the committed lock file.
# Packages already present are skipped, so a second run is quick and needs no network.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

# One package per line; each module adds what it links or tests against.
packages=(
  build-essential
  cmake
  ninja-build
  # The linker of every build (CMakeLists.txt): several times faster than GNU ld on the test programs.
  lld
  pkg-config
  git
  nodejs
  npm
  sqlite3
  libsqlite3-dev
  # The record store's tests read the sync payloads back with jq as an independent JSON parser.
  jq
  # The read API's tests talk to its server with curl; its bench measures nginx as the reference server.
  curl
  # The read API's tests on its default port run in a network namespace of their own: unshare and ip.
  iproute2
  util-linux
  nginx-light
  nlohmann-json3-dev
  libfmt-dev
  libspdlog-dev
  libboost-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libargon2-dev
  libssl-dev
  # The sync's HTTPS client (libcurl with OpenSSL); its tests make their CA and certificates with openssl.
  libcurl4-openssl-dev
  openssl
  python3
  python3-argon2
  chromium
  libgtk-3-dev
  libwebkit2gtk-4.1-dev
  libnotify-dev
  xvfb
  xauth
  xdotool
  imagemagick
  python3-xlib
  # The window's notification test: a private session bus and a stand-in notification service on it.
  dbus-daemon
  python3-dbus
  python3-gi
  # The register map's window test finds the page's controls as a screen reader does: the accessibility bus and its
  # Python bindings.
  at-spi2-core
  gir1.2-atspi-2.0
  fontconfig
  fonts-noto-core
  fonts-noto-cjk
  libicu-dev
  # The records workbook: the XLSX writer, minizip to copy its package entry by entry, openpyxl to read it back.
  libxlsxwriter-dev
  libminizip-dev
  python3-openpyxl
  # The register map's own workbook, checked as a ZIP by an independent reader.
  unzip
  libserialport-dev
  # The indicator light tower's tests: two pseudo-terminals joined by socat, a libmodbus RTU slave on the far one.
  socat
  libmodbus-dev
  # The Modbus servers' second, independent peer: pymodbus clients run by Debian's own python3. pymodbus imports
  # its serial clients with every client, and those need serial-asyncio (only recommended, so named here).
  python3-pymodbus
  python3-serial-asyncio
  # The test command's static checks. libstdc++ 12's <expected> needs __cpp_concepts >= 202002L, which Debian 12's
  # clang 14 to 16 do not define (they see no std::expected at all); clang 19 does.
  clang-tidy-19
  clang-format-14
  # scripts/soak.sh keeps every core busy while it repeats the chosen tests.
  stress-ng
  # The sync's data key: the Secret Service through libsecret; its tests run a private gnome-keyring on a
  # dbus-run-session bus, read the entry with secret-tool and check the endpoint encryption against Python's AESGCM.
  libsecret-1-dev
  libsecret-tools
  libidn2-dev
  gnome-keyring
  dbus
  python3-cryptography
)

missing=()
for p in "${packages[@]}"; do
  # node and npm may come from another source than Debian (a newer Node.js); take them as present.
  if [[ $p == nodejs ]] && command -v node >/dev/null; then continue; fi
  if [[ $p == npm ]] && command -v npm >/dev/null; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}" >&2
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end packages, exactly as the lock file pins them.
if [[ ! -d $here/frontend/node_modules ]] || [[ $here/frontend/package-lock.json -nt $here/frontend/node_modules/.package-lock.json ]]; then
  (cd "$here/frontend" && npm ci --no-audit --no-fund --loglevel=error)
fi
