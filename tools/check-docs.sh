#!/usr/bin/env bash
# Fails when man/ or NAMESPACE differ from what roxygen2 makes of the comments
# in R/.  The documentation is regenerated in a scratch copy, so the checkout
# is never written.  Another roxygen2 version than the one named in
# DESCRIPTION may format the same comments differently: then the check says
# so and passes.
set -eu
cd "$(dirname "$0")/.."
note=$(sed -n 's/^RoxygenNote: *//p' DESCRIPTION)
have=$(Rscript --vanilla -e 'cat(format(packageVersion("roxygen2")))')
if [ "$note" != "$have" ]; then
  echo "docs: roxygen2 $have is installed but the documentation was made with $note; not compared"
  exit 0
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/vortelle"
cp -r DESCRIPTION NAMESPACE R man "$scratch/vortelle/"
(cd "$scratch/vortelle" && Rscript --vanilla -e 'roxygen2::roxygenise(roclets = c("rd", "namespace"))' > ../log 2>&1) \
  || { cat "$scratch/log"; exit 1; }
if ! diff -r -q NAMESPACE "$scratch/vortelle/NAMESPACE" >/dev/null || ! diff -r man "$scratch/vortelle/man" > "$scratch/diff"; then
  echo "docs: man/ or NAMESPACE are out of date with the comments in R/; run 'make docs' and commit"
  diff -r man "$scratch/vortelle/man" | head -40 || true
  diff NAMESPACE "$scratch/vortelle/NAMESPACE" || true
  exit 1
fi
echo "docs: man/ and NAMESPACE match the comments in R/"
