# Lints R/ with the rules in .lintr and prints each finding as
# file:line:column; exits non-zero on any.  Results of unchanged files are
# cached in out/lint-cache, so that a repeated run takes a moment.
lints <- lintr::lint_dir("R", cache = file.path("out", "lint-cache"))
if (length(lints)) {
  for (i in seq_along(lints)) lints[[i]]$filename <- file.path("R", lints[[i]]$filename)
  print(lints)
  cat(sprintf("lint: %d finding(s) in R/\n", length(lints)))
  quit(status = 1L)
}
cat("lint: R/ matches .lintr\n")
