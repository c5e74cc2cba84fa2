# Lints R/ with the rules in .lintr and prints each finding as
# file:line:column; exits non-zero on any.  The package is linted as a
# package, so that the check of unused and undefined names knows its
# functions: the installed package (make install) must be on the library
# path.  Results of unchanged files are cached in out/lint-cache, so that a
# repeated run takes a moment.
if (!requireNamespace("vortelle", quietly = TRUE)) {
  cat("lint: install the package first (make install); the name checks need it\n")
  quit(status = 1L)
}
# A name defined at the top level of two files: the later file silently
# replaces the other's function.
defined <- unlist(lapply(list.files("R", "[.]R$", full.names = TRUE), function(f) {
  exprs <- parse(f, keep.source = FALSE)
  assigned <- vapply(exprs, function(e) {
    assignment <- is.call(e) && (identical(e[[1L]], quote(`<-`)) || identical(e[[1L]], quote(`=`)))
    if (assignment && is.name(e[[2L]]))
      as.character(e[[2L]]) else NA_character_
  }, "")
  stats::setNames(rep(f, sum(!is.na(assigned))), assigned[!is.na(assigned)])
}))
twice <- unique(names(defined)[duplicated(names(defined))])
for (nm in twice) cat(sprintf("lint: %s is defined in %s\n", nm,
                              paste(defined[names(defined) == nm], collapse = " and ")))
lints <- lintr::lint_package(".", cache = file.path("out", "lint-cache"))
if (length(lints)) {
  print(lints)
  cat(sprintf("lint: %d finding(s) in R/\n", length(lints)))
}
if (length(lints) || length(twice)) quit(status = 1L)
cat("lint: R/ matches .lintr\n")
