baseline_path <- function(fn, K, n, ..., initial = NULL, infer = FALSE) {
  check_function(fn, "fn")
  K <- check_count(K, "K")
  n <- check_count(n, "n")
  check_flag(infer, "infer")
  extra <- list(...)
  if (length(extra) && (is.null(names(extra)) || any(names(extra) == "")))
    abort("extra arguments for 'fn' must be named")
  if (!is.null(initial)) {
    if (!is.numeric(initial) || length(initial) != K)
      abort(sprintf("'initial' must be a numeric vector or matrix with %d values", K))
    initial <- matrix(as.double(initial), K, 1L)
  }
  evaluate_baseline(fn, c(list(n = NULL), extra), K, n, initial, infer, "fn")
}

# The baseline path of `fn` called with `args` (its index slot "n"), with the
# routine's unusable values turned into errors naming the user's argument `what`.
evaluate_baseline <- function(fn, args, K, n, initial, infer, what) {
  res <- hawkes_baseline_cpp(fn, args, K, n, initial, infer, TRUE)
  if (!is.null(res$unsupported))
    abort(sprintf("'%s' must return a plain numeric %d x 1 matrix for every observation",
                  what, K))
  if (!is.null(res$invalid))
    abort(sprintf("'%s' returned a baseline that is negative, NA or not finite", what))
  res$path
}
