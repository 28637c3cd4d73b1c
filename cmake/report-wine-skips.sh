#!/bin/sh
# report-wine-skips.sh BUILD_DIR [win32|win64]
#
# After the Windows tests of one width ran: one line naming the suites that
# ran under Wine only in name, because Wine of that width cannot run here, and
# why. Prints nothing where Wine could run them.
set -u
arch=${2:-win32}
if why=$(sh "$(dirname "$0")/can-run-wine.sh" "$arch"); then
  exit 0
fi
suites=$(ctest --test-dir "$1" -N -L wine | sed -n 's/^ *Test *#[0-9]*: *//p' | tr '\n' ' ')
echo "Skipped the $arch suites under Wine (${suites% }): $why; the DLLs were built and their export and import tables checked."
