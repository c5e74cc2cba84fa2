# Runs the testthat suite against the installed package and prints the
# counts as "N passed, N failed, N skipped"; exits non-zero on any failure.
summary_file <- commandArgs(TRUE)[1]
suppressPackageStartupMessages(library(testthat))
res <- test_dir("tests/testthat", package = "vortelle", load_package = "installed",
                reporter = "summary", stop_on_failure = FALSE)
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
line <- sprintf("%d passed, %d failed, %d skipped", sum(df$passed), failed, sum(df$skipped))
if (!is.na(summary_file)) writeLines(line, summary_file)
cat(line, "\n", sep = "")
quit(status = if (failed > 0) 1L else 0L)
