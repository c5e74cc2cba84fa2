#!/usr/bin/env bash
# Installs the R packages named on the command line when they are missing.
# As root with apt-get, Debian's prebuilt r-cran-* packages are tried first;
# whatever is still missing comes from the repositories R is configured with.
set -eu
missing() {
  Rscript --vanilla -e 'p <- commandArgs(TRUE); ip <- rownames(installed.packages());
                        cat(setdiff(p, ip), sep = "\n")' "$@"
}
want=$(missing "$@")
[ -z "$want" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  debs=""
  for p in $want; do debs="$debs r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"; done
  echo "installing from Debian:$debs"
  apt-get update -qq >/dev/null 2>&1 || true
  for d in $debs; do
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$d" >/dev/null 2>&1 \
      || echo "  $d not available from Debian"
  done
  want=$(missing "$@")
fi
[ -z "$want" ] && exit 0
echo "installing from R's repositories: $want"
Rscript --vanilla -e 'p <- commandArgs(TRUE)
  repos <- getOption("repos"); if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) stop("R has no package repository configured")
  install.packages(p, quiet = TRUE)
  left <- setdiff(p, rownames(installed.packages()))
  if (length(left)) stop("could not install: ", paste(left, collapse = ", "))' $want
