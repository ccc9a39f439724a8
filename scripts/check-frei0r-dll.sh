#!/usr/bin/env bash
# Checks the Windows frei0r filter's tables as objdump reads them: it exports
# exactly the frei0r entry points (f0r_*), and imports only DLLs every
# Windows has (KERNEL32, USER32, GDI32 for its hidden window, OPENGL32, the C
# runtime): the C++ runtime is linked in. Usage: scripts/check-frei0r-dll.sh
# DLL. Exit code 0 when both hold.
set -euo pipefail
# shellcheck source=scripts/lib/dll-tables.sh
source "$(dirname "$0")/lib/dll-tables.sh"

dll=$1
failed=0
dump=$(x86_64-w64-mingw32-objdump -p "$dll")
exports=$(dll_exports "$dump")
want="f0r_construct f0r_deinit f0r_destruct f0r_get_param_info f0r_get_param_value f0r_get_plugin_info f0r_init f0r_set_param_value f0r_update f0r_update2 "
if [ "$exports" = "$want" ]; then
  echo "ok   $dll exports exactly the frei0r entry points"
else
  echo "FAIL $dll exports '$exports', want exactly '$want'" >&2
  failed=1
fi
imports=$(dll_imports "$dump")
[ -n "$imports" ] || { echo "FAIL $dll: no import table found" >&2; failed=1; }
for name in $imports; do
  case "${name,,}" in
    kernel32.dll|user32.dll|gdi32.dll|opengl32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-crt-*.dll)
      echo "ok   $dll imports $name" ;;
    *) echo "FAIL $dll imports $name: a Windows machine may not have it (link the runtime statically)" >&2
       failed=1 ;;
  esac
done
exit "$failed"
