# Runs R code in a child R process: `Rscript --vanilla` on a script holding
# the lines `code`, with the library paths of this process (so the child
# loads the same installed copy of the package) and the extra environment
# settings `env` ("NAME=value").  `stdout` and `stderr` are as in system2():
# TRUE captures, FALSE discards, "" passes to this process's console.  With
# `wait = FALSE` the child is started and left running, and its script is
# kept.  Returns the captured lines (none unless captured) with the child's
# exit status as attribute "status" (NA when not waited for).  The tools in
# tools/ source this file too.
run_child <- function(code, env = character(), stdout = TRUE, stderr = FALSE, wait = TRUE) {
  script <- tempfile("child", fileext = ".R")
  writeLines(code, script)
  if (wait) on.exit(unlink(script))
  libs <- paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))
  capture <- isTRUE(stdout) || isTRUE(stderr)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                                  stdout = stdout, stderr = stderr, env = c(libs, env), wait = wait))
  status <- if (!wait) NA_integer_ else if (capture) attr(out, "status") else out
  lines <- if (capture && wait) as.character(out) else character(0)
  structure(lines, status = if (is.null(status)) 0L else as.integer(status))
}
