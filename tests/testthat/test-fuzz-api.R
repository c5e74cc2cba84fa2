# A fixed slice of the API fuzzer (tools/fuzz-api.R, `make fuzz-api` for
# longer runs): random models, data and calls, checked against its
# invariants.  The tool lives in the source tree only, so the check of a
# built package skips this.

test_that("a fixed-seed slice of the API fuzzer finds no violation", {
  tool <- test_path("..", "..", "tools", "fuzz-api.R")
  skip_if_not(file.exists(tool), "the API fuzzer is in the source tree only")
  libs <- paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c("--vanilla", shQuote(normalizePath(tool)), "600", "7", "10"),
                                  stdout = TRUE, stderr = TRUE, env = libs))
  last <- out[length(out)]
  if (!grepl(" 0 violations$", last)) cat(out, sep = "\n")
  expect_match(last, "^[0-9]+ calls, 0 violations$")
})
