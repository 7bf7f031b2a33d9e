#!/usr/bin/env bash
# Every package exports exactly one connect function and nothing else of its own.
set -u
status=0
for so in "$@"; do
  syms=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$')
  connects=$(printf '%s\n' "$syms" | grep -c -E '^_?QX_ConnectPackage(_4)?$')
  others=$(printf '%s\n' "$syms" | grep -v -E '^_?QX_ConnectPackage(_4)?$' | grep -v '^$')
  if [ "$connects" -ne 1 ] || [ -n "$others" ]; then
    echo "FAIL $so: $connects connect exports; others: $others"
    status=1
  else
    echo "ok   $so"
  fi
done
exit $status
