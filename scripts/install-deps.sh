#!/usr/bin/env bash
# Installs what building, running and testing Vyk needs on Debian 12, skipping what is there.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config git
  # engine
  libcurl4-openssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libssl-dev libsodium-dev zlib1g-dev
  libbrotli-dev
  # theme packages: Unicode lower-casing for the order of the theme list
  libicu-dev
  # desktop application: the shell, the embedded pages, the tray
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  # tests and benchmarks (shared-mime-info: file types for the opener's tests of default programs)
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev shared-mime-info
  # the desktop's program for folders as xdg-mime and gio name it, over rebuilt caches (tests of
  # the file manager's entry)
  xdg-utils libglib2.0-bin desktop-file-utils
  # a system-call trace for the tests of the order in which files reach the disk
  strace
  # real peers started by tests and benchmarks
  nginx ffmpeg aria2 yt-dlp curl
  # pages: build, unit and browser tests
  nodejs npm chromium xvfb xauth
  # windows under test: a window manager, a private session bus, the WebDriver of the web view,
  # Python for the window tests' scripts (standard library only), xdotool for their pointer
  openbox dbus-bin dbus-x11 webkit2gtk-driver x11-utils python3 xdotool
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from outside Debian's packages; any working node and npm will do.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
