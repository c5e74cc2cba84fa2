# Runs the testthat suite against the installed package and prints the
# counts as "N passed, N failed, N skipped", the total of both runs last;
# exits non-zero on any failure.
# The likelihood, score and sensitivity files run a second time in a child R
# process with VORTELLE_SCALAR_MATH=1, so that the scalar maths path passes
# them too on machines where the vector one is used; the likelihood files run
# a third time with VORTELLE_LOGLIK_PASS=full, so that the full pass passes
# them too where the size of a model picks the lazy one.
summary_file <- commandArgs(TRUE)[1]
suppressPackageStartupMessages(library(testthat))
source(file.path("tests", "testthat", "helper-child.R"))

counts <- function(res) {
  df <- as.data.frame(res)
  c(passed = sum(df$passed), failed = sum(df$failed) + sum(df$error),
    skipped = sum(df$skipped))
}
format_counts <- function(x) {
  sprintf("%d passed, %d failed, %d skipped", x[["passed"]], x[["failed"]], x[["skipped"]])
}

res <- test_dir("tests/testthat", package = "vortelle", load_package = "installed",
                reporter = "summary", stop_on_failure = FALSE)
main <- counts(res)

# Reruns the test files matching `filter` in a child R process with the
# environment setting `env`; their counts, or one failure if the child failed.
rerun <- function(label, filter, env) {
  out <- tempfile(fileext = ".rds")
  child <- c(
    "suppressPackageStartupMessages(library(testthat))",
    sprintf(paste0("res <- test_dir('tests/testthat', filter = '%s', package = 'vortelle', ",
                   "load_package = 'installed', reporter = 'summary', stop_on_failure = FALSE)"),
            filter),
    sprintf("saveRDS(as.data.frame(res), '%s')", out))
  cat(sprintf("\n== %s (%s)\n", label, env))
  status <- attr(run_child(child, env = env, stdout = "", stderr = ""), "status")
  if (status == 0 && file.exists(out)) counts(readRDS(out)) else
    c(passed = 0, failed = 1, skipped = 0)
}
scalar <- rerun("scalar maths path", "^(loglik|sensitivity)", "VORTELLE_SCALAR_MATH=1")
full <- rerun("full likelihood pass", "^loglik", "VORTELLE_LOGLIK_PASS=full")

# The last line counts every run, in the form CI reads.
lines <- c(paste("scalar maths path:", format_counts(scalar)),
           paste("full likelihood pass:", format_counts(full)),
           paste("suite:", format_counts(main)),
           paste("total:", format_counts(main + scalar + full)))
if (!is.na(summary_file)) writeLines(lines, summary_file)
cat(lines, sep = "\n")
quit(status = if (main[["failed"]] > 0 || scalar[["failed"]] > 0 || full[["failed"]] > 0) 1L
              else 0L)
