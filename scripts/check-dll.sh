#!/usr/bin/env bash
# Checks a Windows plugin DLL's tables as objdump reads them: it exports
# exactly plugMain and SetLogCallback, and imports only OPENGL32, KERNEL32 and
# the C runtime (a host machine may lack anything else). Usage:
# scripts/check-dll.sh DLL. Exit code 0 when both hold.
set -euo pipefail
# shellcheck source=scripts/lib/dll-tables.sh
source "$(dirname "$0")/lib/dll-tables.sh"

dll=$1
failed=0

dump=$(x86_64-w64-mingw32-objdump -p "$dll")
exports=$(dll_exports "$dump")
if [ "$exports" = "SetLogCallback plugMain " ]; then
  echo "ok   $dll exports exactly: $exports"
else
  echo "FAIL $dll exports '$exports', want exactly plugMain and SetLogCallback" >&2
  failed=1
fi

imports=$(dll_imports "$dump")
[ -n "$imports" ] || { echo "FAIL $dll: no import table found" >&2; failed=1; }
for name in $imports; do
  case "${name,,}" in
    opengl32.dll|kernel32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-crt-*.dll)
      echo "ok   $dll imports $name" ;;
    *) echo "FAIL $dll imports $name: a host machine may not have it (link the runtime statically)" >&2
       failed=1 ;;
  esac
done
for needed in opengl32.dll kernel32.dll; do
  grep -qix "$needed" <<<"$imports" || { echo "FAIL $dll does not import $needed" >&2; failed=1; }
done

exit "$failed"
