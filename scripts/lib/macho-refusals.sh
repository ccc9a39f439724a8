# shellcheck shell=bash disable=SC2154,SC2034  # checker, loader and failed are the sourcing script's
# The Mach-O loader's refusals, as ffgl-check prints them; sourced by
# scripts/test-macho.sh and scripts/test-arm64.sh. Before calling refused,
# the script sets `checker` (an array: the ffgl-check command to run, with
# any launcher before it) and `loader` (how its lines name the loader).

refused() {  # FILE WHAT NEEDLE: the checker cannot load FILE (exit 2) and says NEEDLE in one line; failed=1 if not
  local rc=0 out lines
  out=$("${checker[@]}" "$1" --quiet 2>&1) || rc=$?
  lines=$(grep -c . <<<"$out" || true)
  if [ "$rc" -eq 2 ] && [ "$lines" -eq 1 ] && grep -qF "$3" <<<"$out"; then
    echo "ok   $loader refuses $2: $out"
  else
    echo "FAIL $loader on $2: exit $rc (want 2), $lines lines (want 1 saying '$3'):" >&2
    echo "$out" >&2
    failed=1
  fi
}
