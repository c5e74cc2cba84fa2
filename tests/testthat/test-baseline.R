# Baseline path routine and its R wrapper.

baseline_cpp <- function(fn, args = list(n = NULL), K = 2L, n = 3L, initial = NULL,
                         infer = FALSE, integer_index = TRUE) {
  vortelle:::hawkes_baseline_cpp(fn, args, K, n, initial, infer, integer_index)
}

# A baseline function that records the indices it sees.
recording_fn <- function(K = 2L) {
  seen <- list()
  fn <- function(n) {
    seen[[length(seen) + 1L]] <<- n
    matrix(as.double(n) * seq_len(K), K, 1L)
  }
  list(fn = fn, seen = function() seen)
}

test_that("the function is called for 1..n+1 and the terminal value kept only with infer", {
  for (infer in c(FALSE, TRUE)) {
    rec <- recording_fn()
    res <- baseline_cpp(rec$fn, infer = infer)
    expect_identical(rec$seen(), as.list(1:4))
    m <- if (infer) 4L else 3L
    expect_identical(res, list(path = outer(1:2, seq_len(m)) + 0))
  }
  # Without infer the value at n + 1 is ignored, even when unusable.
  fn <- function(n) if (n == 4) "junk" else matrix(1, 2, 1)
  expect_identical(baseline_cpp(fn)$path, matrix(1, 2, 3))
  expect_identical(baseline_cpp(fn, infer = TRUE),
                   list(unsupported = "Observed mu must return a plain numeric dimensions-by-one matrix."))
})

test_that("n = 1 calls once without an initial baseline and never with one", {
  for (infer in c(FALSE, TRUE)) {
    rec <- recording_fn()
    expect_identical(baseline_cpp(rec$fn, n = 1L, infer = infer)$path, matrix(c(1, 2), 2, 1))
    expect_identical(rec$seen(), list(1L))
  }
  rec <- recording_fn()
  init <- matrix(c(-1, NA), 2, 1)  # copied as given, never tested
  expect_identical(baseline_cpp(rec$fn, n = 1L, initial = init), list(path = init))
  expect_length(rec$seen(), 0L)
})

test_that("an initial baseline fills column 1 and the calls start at index 2", {
  rec <- recording_fn()
  res <- baseline_cpp(rec$fn, initial = matrix(c(7L, 8L), 2, 1))
  expect_identical(rec$seen(), list(2L, 3L, 4L))
  expect_identical(res$path, cbind(c(7, 8), c(2, 4), c(3, 6)))
})

test_that("the index slot: integer or double, last of two n, absent, and empty args", {
  seen <- NULL
  fn <- function(...) { seen <<- c(seen, list(list(...))); matrix(0, 1, 1) }
  baseline_cpp(fn, list(n = NULL), K = 1L, n = 1L, integer_index = FALSE)
  expect_identical(seen, list(list(n = 1)))
  seen <- NULL
  baseline_cpp(fn, list(n = "keep", a = 5, n = NULL), K = 1L, n = 2L)
  expect_identical(seen, list(list(n = "keep", a = 5, n = 1L), list(n = "keep", a = 5, n = 2L),
                              list(n = "keep", a = 5, n = 3L)))
  seen <- NULL
  baseline_cpp(fn, list(a = 1), K = 1L, n = 2L)
  expect_identical(seen, rep(list(list(a = 1)), 3))
  seen <- NULL
  baseline_cpp(fn, list(), K = 1L, n = 2L)
  expect_identical(seen, rep(list(list()), 3))
  seen <- NULL
  baseline_cpp(fn, NULL, K = 1L, n = 1L)  # NULL arrives as an empty list
  expect_identical(seen, list(list()))
})

test_that("returned values: accepted, unsupported and invalid", {
  unsupported <- list(unsupported = "Observed mu must return a plain numeric dimensions-by-one matrix.")
  cases <- list(
    list(value = matrix(2L, 2, 1), out = list(path = matrix(2, 2, 3))),
    list(value = matrix(c(0, -0), 2, 1), out = list(path = matrix(0, 2, 3))),
    list(value = matrix(TRUE, 2, 1), out = unsupported),
    list(value = c(1, 1), out = unsupported),
    list(value = matrix(1, 2, 2), out = unsupported),
    list(value = matrix(1, 1, 1), out = unsupported),
    list(value = structure(matrix(1, 2, 1), class = "foo"), out = unsupported),
    list(value = data.frame(a = c(1, 1)), out = unsupported),
    list(value = matrix(c(1, NA), 2, 1), out = list(invalid = TRUE)),
    list(value = matrix(c(NaN, 1), 2, 1), out = list(invalid = TRUE)),
    list(value = matrix(c(1, Inf), 2, 1), out = list(invalid = TRUE)),
    list(value = matrix(c(1, -1e-300), 2, 1), out = list(invalid = TRUE))
  )
  for (case in cases) {
    value <- case$value
    expect_identical(baseline_cpp(function(n) value), case$out)
  }
  # The first unusable value decides, and the path built so far is dropped.
  fn <- function(n) if (n == 2) matrix(c(1, -1), 2, 1) else matrix(1, 2, 1)
  expect_identical(baseline_cpp(fn), list(invalid = TRUE))
})

test_that("argument errors come in order with their messages", {
  f <- function(n) matrix(1, 2, 1)
  # Engine messages are Rcpp exceptions; conversions name their own class.
  engine <- "Rcpp::exception"
  cases <- list(
    list(call = quote(baseline_cpp(f, K = 0L, initial = 1)), msg = "Invalid native baseline path dimensions.",
         class = engine),
    list(call = quote(baseline_cpp(f, n = 0L)), msg = "Invalid native baseline path dimensions.", class = engine),
    list(call = quote(baseline_cpp(f, n = 2147483647L)), msg = "Invalid native baseline path dimensions.",
         class = engine),
    list(call = quote(baseline_cpp(f, n = NA_integer_)), msg = "Invalid native baseline path dimensions.",
         class = engine),
    list(call = quote(baseline_cpp(f, initial = matrix(1, 1, 1), args = list(1))),
         msg = "Invalid native initial baseline dimensions.", class = engine),
    list(call = quote(baseline_cpp(f, initial = "a")),
         msg = "Not compatible with requested type: [type=character; target=double].",
         class = "Rcpp::not_compatible"),
    list(call = quote(baseline_cpp(f, initial = c(1, 2))), msg = "Not a matrix.", class = "Rcpp::not_a_matrix"),
    list(call = quote(baseline_cpp(f, args = list(1, 2))), msg = "Baseline arguments must be named.",
         class = engine),
    list(call = quote(baseline_cpp(f, args = structure(list(1, 2), names = "a"))),
         msg = "Invalid baseline argument name.", class = engine),  # R pads short names with NA
    list(call = quote(baseline_cpp(f, args = list(a = 1, 2, n = NULL))), msg = "Invalid baseline argument name.",
         class = engine),
    list(call = quote(baseline_cpp(f, args = setNames(list(1), NA))), msg = "Invalid baseline argument name.",
         class = engine)
  )
  for (case in cases) {
    err <- tryCatch(eval(case$call), error = identity)
    expect_identical(conditionMessage(err), case$msg)
    expect_identical(class(err)[1], case$class, info = case$msg)
  }
  # Conversion errors of the wrapper's arguments.
  cpp <- vortelle:::hawkes_baseline_cpp
  expect_error(cpp(1, list(), 1L, 1L, NULL, FALSE, TRUE),
               "Cannot convert object to a function: [type=double; target=CLOSXP, SPECIALSXP, or BUILTINSXP].",
               fixed = TRUE)
  expect_error(cpp(f, list(), 1:2, 1L, NULL, FALSE, TRUE), "Expecting a single value: [extent=2].", fixed = TRUE)
  expect_error(cpp(f, list(), 1L, 1L, NULL, logical(0), TRUE), "Expecting a single value: [extent=0].", fixed = TRUE)
})

test_that("an R error inside the function reaches the caller unchanged", {
  fn <- function(n) if (n == 3) stop("no baseline at 3") else matrix(1, 2, 1)
  err <- tryCatch(baseline_cpp(fn), error = identity)
  expect_identical(conditionMessage(err), "no baseline at 3")
  expect_false(inherits(err, "Rcpp::exception"))
})

test_that("baseline_path returns the path and reports unusable values clearly", {
  fn <- function(n, scale) matrix(scale * c(n, n + 1), 2, 1)
  expect_identical(baseline_path(fn, 2, 3, scale = 2), rbind(c(2, 4, 6), c(4, 6, 8)))
  expect_identical(baseline_path(fn, 2, 3, scale = 1, initial = c(9, 9), infer = TRUE),
                   rbind(c(9, 2, 3, 4), c(9, 3, 4, 5)))
  expect_error(baseline_path(function(n) matrix(1, 3, 1), 2, 3),
               "'fn' must return a plain numeric 2 x 1 matrix for every observation", fixed = TRUE)
  expect_error(baseline_path(function(n) matrix(-1, 2, 1), 2, 3),
               "'fn' returned a baseline that is negative, NA or not finite", fixed = TRUE)
  expect_error(baseline_path(fn, 2, 3, 1), "extra arguments for 'fn' must be named", fixed = TRUE)
  expect_error(baseline_path(fn, 0, 3), "'K' must be a single whole number of at least 1", fixed = TRUE)
  expect_error(baseline_path(fn, 2, 1.5), "'n' must be a single whole number of at least 1", fixed = TRUE)
  expect_error(baseline_path(fn, 2, 3, scale = 1, initial = 1),
               "'initial' must be a numeric vector or matrix with 2 values", fixed = TRUE)
  expect_error(baseline_path(1, 2, 3), "'fn' must be a function", fixed = TRUE)
  expect_error(baseline_path(fn, 2, 3, scale = 1, infer = NA), "'infer' must be TRUE or FALSE", fixed = TRUE)
})
