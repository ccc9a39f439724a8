# shellcheck shell=bash
# A Windows DLL's export and import tables as x86_64-w64-mingw32-objdump -p
# prints them; sourced by scripts/check-dll.sh and scripts/check-frei0r-dll.sh.

dll_exports() {  # DUMP: the exported names, sorted, each followed by a space
  awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
       on && /\[ *[0-9]+\]/ {print $NF; next}
       on {exit}' <<<"$1" | sort | tr '\n' ' '
}

dll_imports() {  # DUMP: the imported DLLs' names, one a line
  awk '/DLL Name:/ {print $3}' <<<"$1"
}
