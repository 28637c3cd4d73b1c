#!/bin/sh
# can-run-wine.sh [win32|win64]
#
# Tells whether Windows programs of the given width (default win32) can run
# here under Wine.
# - win32: 32-bit Wine must be installed (its i386 packages can fail to
#   install when the package mirror's i386 index is stale) and the kernel must
#   execute 32-bit x86 programs (some are built without IA32 emulation).
# - win64: 64-bit Wine must be installed; it comes from amd64 packages alone
#   and runs wherever the machine itself runs.
# Exit status 0 when it can; otherwise 1, and the reason on standard output.
set -u
case ${1:-win32} in
  win64)
    if [ ! -x /usr/lib/wine/wine64 ] && ! command -v wine64 >/dev/null 2>&1; then
      echo "64-bit Wine is not installed (make deps could not install wine64)"
      exit 1
    fi
    exit 0
    ;;
  win32)
    if ! command -v wine >/dev/null 2>&1 ||
      ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
      echo "32-bit Wine is not installed (make deps could not install wine32:i386)"
      exit 1
    fi
    exec sh "$(dirname "$0")/can-run-i386.sh"
    ;;
  *)
    echo "can-run-wine.sh: no such width '$1' (win32 or win64)"
    exit 1
    ;;
esac
