# Line coverage of R/ and src/ by the test suite, one row per file, written to
# the file named on the command line (default out/coverage.txt); the lines
# not run are listed per file below the table.  covr installs an
# instrumented copy of the package and runs tests/testthat.R against it
# (the whole suite at -O0: expect several times the suite's usual time).
#   Rscript --vanilla tools/coverage.R [out/coverage.txt]
out <- commandArgs(TRUE)[1]
if (is.na(out)) out <- file.path("out", "coverage.txt")

# covr builds in the directory it is given: a scratch copy keeps the
# instrumented objects out of src/ (and a concurrent install out of the run).
scratch <- tempfile("coverage")
dir.create(file.path(scratch, "vortelle"), recursive = TRUE)
parts <- intersect(c("DESCRIPTION", "NAMESPACE", "LICENSE", "configure", "cleanup", "R", "src", "man",
                     "data", "inst", "tests"), list.files("."))
invisible(file.copy(parts, file.path(scratch, "vortelle"), recursive = TRUE))
unlink(list.files(file.path(scratch, "vortelle", "src"), pattern = "[.](o|so|dll)$", full.names = TRUE))
unlink(file.path(scratch, "vortelle", "src", "Makevars"))
cov <- covr::package_coverage(file.path(scratch, "vortelle"), type = "tests", quiet = FALSE,
                              line_exclusions = list("src/RcppExports.cpp", "R/RcppExports.R"))
unlink(scratch, recursive = TRUE)
lines <- covr::tally_coverage(cov, by = "line")
lines <- lines[!duplicated(lines[c("filename", "line")]), ]

by_file <- split(lines, lines$filename)
table <- data.frame(
  file = names(by_file),
  lines = vapply(by_file, nrow, 0L),
  covered = vapply(by_file, function(d) sum(d$value > 0), 0L),
  row.names = NULL)
table$percent <- round(100 * table$covered / table$lines, 1)
table <- table[order(table$percent, table$file), ]

# Uncovered lines as ranges, e.g. "12-14, 30".
ranges <- function(x) {
  x <- sort(unique(x))
  if (!length(x)) return("")
  starts <- x[c(TRUE, diff(x) > 1)]
  ends <- x[c(diff(x) > 1, TRUE)]
  paste(ifelse(starts == ends, starts, paste0(starts, "-", ends)), collapse = ", ")
}
missed <- vapply(by_file[table$file], function(d) ranges(d$line[d$value == 0]), "")

total <- sprintf("total: %d of %d lines covered (%.1f%%)", sum(table$covered), sum(table$lines),
                 100 * sum(table$covered) / sum(table$lines))
report <- c(sprintf("Line coverage by the test suite, %s", format(Sys.time(), "%Y-%m-%d %H:%M")),
            "", utils::capture.output(print(table, row.names = FALSE)), "", total, "",
            "Lines not run:", sprintf("%s: %s", table$file, missed)[missed != ""])
dir.create(dirname(out), showWarnings = FALSE, recursive = TRUE)
writeLines(report, out)
cat(report[seq_len(length(report) - sum(missed != "") - 1L)], sep = "\n")
cat("per-file uncovered lines in", out, "\n")
