# A count given by the user, as an integer.
check_count <- function(x, what, min = 1) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != round(x) || x < min ||
      x > .Machine$integer.max)
    stop(sprintf("`%s` must be a single whole number of at least %d.", what, min), call. = FALSE)
  as.integer(x)
}

baseline_path <- function(fn, K, n, ..., initial = NULL, infer = FALSE) {
  if (!is.function(fn)) stop("`fn` must be a function.", call. = FALSE)
  K <- check_count(K, "K")
  n <- check_count(n, "n")
  if (!is_flag(infer))
    stop("`infer` must be TRUE or FALSE.", call. = FALSE)
  extra <- list(...)
  if (length(extra) && (is.null(names(extra)) || any(names(extra) == "")))
    stop("Extra arguments for `fn` must be named.", call. = FALSE)
  if (!is.null(initial)) {
    if (!is.numeric(initial) || length(initial) != K)
      stop(sprintf("`initial` must be a numeric vector or matrix with %d values.", K), call. = FALSE)
    initial <- matrix(as.double(initial), K, 1L)
  }
  evaluate_baseline(fn, c(list(n = NULL), extra), K, n, initial, infer, "fn")
}

# The baseline path of `fn` called with `args` (its index slot "n"), with the
# routine's unusable values turned into errors naming the user's argument `what`.
evaluate_baseline <- function(fn, args, K, n, initial, infer, what) {
  res <- hawkes_baseline_cpp(fn, args, K, n, initial, infer, TRUE)
  if (!is.null(res$unsupported))
    stop(sprintf("`%s` must return a plain numeric %d x 1 matrix for every observation.",
                 what, K), call. = FALSE)
  if (!is.null(res$invalid))
    stop(sprintf("`%s` returned a baseline that is negative, NA or not finite.", what),
         call. = FALSE)
  res$path
}
