#!/usr/bin/env bash
# Fails when man/ or NAMESPACE differ from what roxygen2 makes of the comments
# in R/.  The documentation is regenerated in a scratch copy, so the checkout
# is never written, with the roxygen2 version that DESCRIPTION names
# (tools/install-tools.sh puts it into .rlib-tools when another is installed).
set -eu
cd "$(dirname "$0")/.."
export R_LIBS="$PWD/.rlib-tools${R_LIBS:+:$R_LIBS}"
note=$(sed -n 's/^RoxygenNote: *//p' DESCRIPTION)
have=$(Rscript --vanilla -e 'cat(format(packageVersion("roxygen2", lib.loc = c("'"$PWD"'/.rlib-tools", .libPaths()))))' 2>/dev/null || echo none)
if [ "$note" != "$have" ]; then
  echo "docs: the documentation was made with roxygen2 $note, but $have is installed; run 'make deps'"
  exit 1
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
