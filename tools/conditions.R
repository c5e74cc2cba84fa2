# Checks the conditions of the package's R code, and prints each finding as
# file:line: what; exits non-zero on any.  Every error and warning goes
# through abort() / warn() of R/checks.R with a class, and every class is
# documented in ?vortelle-conditions.  Findings:
# - a direct call of stop() or warning() (the two inside abort() and warn()
#   in R/checks.R excepted; roxygen examples are comments and not looked at);
# - a call of abort() or warn() without a 'class' argument;
# - a class "vortelle_..." written in R/ (a string of such names separated by
#   spaces counts too) that is not an alias of man/vortelle-conditions.Rd.
# Run from the package's root: Rscript tools/conditions.R

condition_findings <- function(r_dir = "R", rd = file.path("man", "vortelle-conditions.Rd")) {
  documented <- documented_classes(rd)
  files <- setdiff(list.files(r_dir, pattern = "[.]R$", full.names = TRUE),
                   file.path(r_dir, "RcppExports.R"))
  unlist(lapply(files, file_findings, documented = documented))
}

documented_classes <- function(rd) {
  text <- paste(readLines(rd, warn = FALSE), collapse = "\n")
  sub("^\\\\alias\\{(.*)\\}$", "\\1", regmatches(text, gregexpr("\\\\alias\\{[^}]*\\}", text))[[1L]])
}

file_findings <- function(file, documented) {
  exprs <- parse(file, keep.source = TRUE)
  pd <- utils::getParseData(exprs, includeText = TRUE)
  pd <- pd[order(pd$line1, pd$col1), ]
  exempt <- signalling_lines(exprs, file)
  found <- character(0)
  add <- function(line, what) found <<- c(found, sprintf("%s:%d: %s", file, line, what))
  calls <- pd[pd$token == "SYMBOL_FUNCTION_CALL", ]
  for (i in seq_len(nrow(calls))) {
    call <- calls[i, ]
    if (call$text %in% c("stop", "warning") && !call$line1 %in% exempt)
      add(call$line1, sprintf("%s() called directly; use abort() or warn() with a class", call$text))
    if (call$text %in% c("abort", "warn") && !has_class_argument(pd, call$parent))
      add(call$line1, sprintf("%s() without a 'class'", call$text))
  }
  strings <- pd[pd$token == "STR_CONST", ]
  for (i in seq_len(nrow(strings))) {
    words <- strsplit(gsub("^[\"']|[\"']$", "", strings$text[i]), " ", fixed = TRUE)[[1L]]
    if (!length(words) || !all(grepl("^vortelle_[a-z_]+$", words))) next
    for (w in setdiff(words, documented))
      add(strings$line1[i], sprintf("class \"%s\" is not documented in ?vortelle-conditions", w))
  }
  found
}

# The lines of the definitions of abort() and warn() in R/checks.R.
signalling_lines <- function(exprs, file) {
  if (basename(file) != "checks.R") return(integer(0))
  lines <- integer(0)
  for (k in seq_along(exprs)) {
    e <- exprs[[k]]
    if (is.call(e) && identical(e[[1L]], as.name("<-")) &&
        as.character(e[[2L]]) %in% c("abort", "warn")) {
      ref <- attr(exprs, "srcref")[[k]]
      lines <- c(lines, seq(ref[1L], ref[3L]))
    }
  }
  lines
}

# Whether the call whose function name has parent `fun_expr` names a 'class'.
has_class_argument <- function(pd, fun_expr) {
  call <- pd$parent[pd$id == fun_expr]
  any(pd$parent == call & pd$token == "SYMBOL_SUB" & pd$text == "class")
}

if (sys.nframe() == 0L) {
  findings <- condition_findings()
  if (length(findings)) {
    writeLines(findings)
    cat(sprintf("conditions: %d finding(s) in R/\n", length(findings)))
    quit(status = 1L)
  }
  cat("conditions: every condition in R/ is classed and documented\n")
}
