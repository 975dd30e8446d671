# SPDX-License-Identifier: MIT
# Sourced by the scripts that build or run the 32-bit Windows tree: how the tree is configured and
# the Wine environment its programs run in. CMake's Windows tests and benchmarks take the same
# environment through scripts/wine-env.sh.
win32_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# win32_configure BUILD [CMAKE_ARGS...]: configures BUILD as the cross build with MinGW-w64.
win32_configure() {
  local build=$1
  shift
  cmake -S "$win32_top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$win32_top/cmake/mingw_i686.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# wine_environment [--plain] [--simulated-card] BUILD: exports the Wine environment of the Windows
# build BUILD.
#   WINEPREFIX        BUILD/wineprefix, private to the build so that nothing uses or changes the
#                     user's ~/.wine (scripts/wine-prefix.sh maps its dialog font); with --plain
#                     BUILD/wineprefix-plain, a prefix as a user's Wine has it, nothing mapped or
#                     installed
#   WINEDEBUG         -all: Wine's own messages stay out of the programs' output
#   WINEDLLOVERRIDES  no Mono and no Gecko (mscoree, mshtml), which a new prefix would otherwise
#                     offer to install; in the plain prefix no winemenubuilder either: shortcuts
#                     installed there must not become menu entries of the host's desktop
#   WINEPATH          with --simulated-card, the folder of the stand-in libusb0.dll, so that a
#                     program built beside Korvane.dll (bin/) runs on the simulated card (Z: is the
#                     root of the file system); otherwise left as it is
wine_environment() {
  local prefix=wineprefix overrides=mscoree,mshtml= simulated_card=0
  while [ $# -gt 1 ]; do
    case $1 in
      --plain) prefix=wineprefix-plain overrides=mscoree,mshtml,winemenubuilder.exe=d ;;
      --simulated-card) simulated_card=1 ;;
      *) echo "wine_environment: unknown option $1" >&2; return 2 ;;
    esac
    shift
  done
  local build=${1:?wine_environment: no build folder}
  export WINEPREFIX=$build/$prefix WINEDEBUG=-all WINEDLLOVERRIDES=$overrides
  if [ "$simulated_card" = 1 ]; then
    local bin=$build/bin/simulated-card
    export WINEPATH="Z:${bin//\//\\}"
  fi
}

# wine_prefix_ready BUILD: makes BUILD's prefix ready unless an earlier run has (scripts/wine-prefix.sh).
wine_prefix_ready() {
  (wine_environment "$1" && [ -f "$WINEPREFIX/system.reg" ]) || "$win32_top/scripts/wine-prefix.sh" "$1"
}
