#!/usr/bin/env bash
# Fails when a compiler warning points into the package's own sources.
# Warnings from headers of other packages (absolute paths) are left alone.
log=$1
own=$(grep -E '^[A-Za-z0-9_./-]*\.(cpp|h):[0-9]+:[0-9]+: warning' "$log" | grep -vE '^/' || true)
if [ -n "$own" ]; then
  echo "compiler warnings in our sources:"
  echo "$own"
  exit 1
fi
