#!/usr/bin/env bash
# Installs the developer tools the checks need when they are missing:
# clang-format and clang-tidy from Debian (as root with apt-get), and the
# roxygen2 version that DESCRIPTION records (RoxygenNote), which goes into
# .rlib-tools when the installed roxygen2 is another version: a different
# version may write the same comments differently, so the docs check needs
# this one.  A tool that cannot be installed is reported; the check that
# needs it then fails.
set -u
cd "$(dirname "$0")/.."
need=""
for t in clang-format clang-tidy; do command -v "$t" >/dev/null 2>&1 || need="$need $t"; done
if [ -n "$need" ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing from Debian:$need"
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need >/dev/null 2>&1 ||
    { apt-get update -qq >/dev/null 2>&1 &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need >/dev/null 2>&1; } ||
    echo "  could not install$need"
fi
# without --vanilla: the repositories are set in the site profile
Rscript tools/pin-roxygen.R
