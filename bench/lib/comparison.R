# Shared by the benchmarks (sourced, not run by `make bench`).

# A library for the comparison packages (never a dependency of vortelle):
# those of `packages` that are missing there are installed from R's
# repositories.  VORTELLE_CRANLIB names one to reuse across runs.
comparison_lib <- function(packages) {
  lib <- Sys.getenv("VORTELLE_CRANLIB", file.path(tempdir(), "cranlib"))
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  missing <- packages[!vapply(packages, function(p)
    nzchar(system.file(package = p, lib.loc = lib)), NA)]
  if (length(missing)) utils::install.packages(missing, lib = lib, quiet = TRUE)
  lib
}

# The comparison packages `packages`, installed where missing, and the first
# of them attached; their library goes last on the search path, so that the
# Rcpp already loaded is kept.
attach_comparison <- function(packages) {
  lib <- comparison_lib(packages)
  .libPaths(c(.libPaths(), lib))
  suppressPackageStartupMessages(library(packages[1L], character.only = TRUE))
  lib
}
