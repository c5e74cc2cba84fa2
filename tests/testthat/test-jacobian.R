# Jacobian callbacks and the baseline Jacobian path.

jac_path <- function(fn, args = list(n = NULL), K = 2L, dt = c(0, 1, 1), type = c(NA, 1L, 2L),
                     names = c("a", "b")) {
  vortelle:::hawkes_jacobian_path_cpp(fn, args, K, dt, type, names)
}

test_that("dimension and observation checks come first, in order", {
  f <- function(n) stop("never called")
  dims <- "Invalid native baseline Jacobian dimensions."
  obs <- "Invalid native baseline Jacobian observations."
  cases <- list(
    list(quote(jac_path(f, K = 0L, dt = numeric(0))), dims),
    list(quote(jac_path(f, K = NA_integer_)), dims),
    list(quote(jac_path(f, dt = numeric(0), type = integer(0))), dims),
    list(quote(jac_path(f, type = c(1L, 1L), dt = c(0, NaN, 1))), dims),
    list(quote(jac_path(f, K = 1073741824L, names = c("a", "b"))), dims),
    list(quote(jac_path(f, dt = c(0, -1, NaN), type = c(1L, 9L, 1L))), obs),
    list(quote(jac_path(f, dt = c(0, 1, Inf))), obs),
    list(quote(jac_path(f, type = c(NA, 1L, 0L))), obs),
    list(quote(jac_path(f, type = c(NA, 3L, 1L))), obs),
    list(quote(jac_path(f, type = c(NA, NA, 1L))), obs),
    # Observations are checked before the argument list.
    list(quote(jac_path(f, args = list(1), type = c(NA, 3L, 1L))), obs)
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "Rcpp::exception")
  # K * P at the 32-bit limit is accepted (with P = 1 and a fixed matrix that
  # fails only later, on its dimensions).
  expect_error(jac_path(matrix(0, 1, 1), K = 2147483647L, names = "a"),
               "jacobian$mu has incorrect dimensions.", fixed = TRUE)
})

test_that("Jacobian messages, each case showing which check comes first", {
  named <- function(m, nm = c("a", "b")) { colnames(m) <- nm; m }
  cases <- list(
    # argument lists (a function source)
    list(list(1), "Jacobian arguments must be named."),
    list(list(n = NULL, 2), "Invalid Jacobian argument name."),
    list(setNames(list(1), NA), "Invalid Jacobian argument name."),
    # returned or fixed values, in check order
    list(matrix(TRUE, 2, 2), "jacobian$mu must return a finite plain numeric matrix."),
    list(c(1, 2, 3, 4), "jacobian$mu must return a finite plain numeric matrix."),
    list(structure(named(matrix(0, 2, 2)), class = "foo"), "jacobian$mu must return a finite plain numeric matrix."),
    list(data.frame(a = 1:2, b = 1:2), "jacobian$mu must return a finite plain numeric matrix."),
    list(matrix(NaN, 2, 3), "jacobian$mu has incorrect dimensions."),
    list(matrix(NaN, 3, 2), "jacobian$mu has incorrect dimensions."),
    list(named(matrix(c(0, NA, 0, 0), 2, 2), c("x", "y")), "jacobian$mu must contain finite values."),
    list(named(matrix(c(0, Inf, 0, 0), 2, 2)), "jacobian$mu must contain finite values."),
    list(matrix(0, 2, 2), "jacobian$mu column names must match all fitted parameters."),
    list(matrix(0, 2, 2, dimnames = list(c("r", "s"), NULL)), "jacobian$mu column names must match all fitted parameters."),
    list(named(matrix(0, 2, 2), c("a", "c")), "jacobian$mu column names must match all fitted parameters."),
    list(named(matrix(0, 2, 2), c("a", NA)), "jacobian$mu column names must match all fitted parameters."),
    list(named(matrix(0, 2, 2), c("a", "a")), "jacobian$mu has duplicate column names.")
  )
  for (case in cases) {
    if (is.list(case[[1]]) && !is.data.frame(case[[1]])) {
      # an argument list for a function source
      expect_error(jac_path(function(...) named(matrix(0, 2, 2)), args = case[[1]]), case[[2]],
                   fixed = TRUE, class = "Rcpp::exception")
    } else {
      value <- case[[1]]
      # the same value as a fixed matrix and as a function's result
      expect_error(jac_path(value), case[[2]], fixed = TRUE, class = "Rcpp::exception")
      expect_error(jac_path(function(n) value), case[[2]], fixed = TRUE, class = "Rcpp::exception")
    }
  }
  # A parameter named twice leaves its second occurrence nothing to claim.
  expect_error(jac_path(named(matrix(0, 2, 2)), names = c("a", "a")),
               "jacobian$mu column names must match all fitted parameters.", fixed = TRUE)
  # A failure at a later observation, after good ones.
  expect_error(jac_path(function(n) if (n == 3) matrix(0, 1, 2) else named(matrix(0, 2, 2))),
               "jacobian$mu has incorrect dimensions.", fixed = TRUE)
})

test_that("matrix form: every observation's Jacobian in full, columns matched by name", {
  seen <- list()
  fn <- function(n, scale) {
    seen[[length(seen) + 1L]] <<- n
    m <- matrix(c(n, 10 * n, scale * n, -n), 2, 2)
    colnames(m) <- c("b", "a")  # reverse order
    m
  }
  path <- jac_path(fn, args = list(scale = 3, n = NULL))
  expect_identical(seen, list(1L, 2L, 3L))
  # row r + K * i holds d b_r / d theta_i
  expect_identical(path, sapply(1:3, function(n) c(3 * n, -n, n, 10 * n)))
  expect_null(dimnames(path))
  # integer results are accepted; columns need no names when there are no parameters
  expect_identical(jac_path(function() matrix(1L, 2, 0), args = list(), names = character(0)),
                   matrix(0, 0, 3))
  # P = 0 still calls the function at every observation
  count <- 0
  jac_path(function() { count <<- count + 1; matrix(0, 2, 0) }, args = list(), names = character(0))
  expect_identical(count, 3)
  # a fixed matrix is used at every observation; an R error passes through unchanged
  fixed <- matrix(1:4, 2, 2, dimnames = list(NULL, c("a", "b")))
  expect_identical(jac_path(fixed), matrix(as.double(1:4), 4, 3))
  err <- tryCatch(jac_path(function(n) stop("boom")), error = identity)
  expect_identical(conditionMessage(err), "boom")
})

# Plain-R projection of a list of K x P Jacobians (already in parameter order).
project <- function(jacs, type) {
  n <- length(jacs); P <- ncol(jacs[[1]])
  event <- sum <- matrix(0, P, n); exponent <- matrix(0L, P, n)
  for (j in seq_len(n)[-1]) {
    event[, j] <- jacs[[j]][type[j], ]
    s <- colSums(jacs[[j]])
    e <- integer(P)
    e[s != 0] <- as.integer(floor(log2(abs(s[s != 0])))) + 1L
    sum[, j] <- s / 2^e
    exponent[, j] <- e
  }
  list(initial = unname(jacs[[1]]), event = event, sum = sum, exponent = exponent)
}

test_that("the smaller form is chosen: boundaries at K = 3 and K = 4", {
  jac_of <- function(n, K) matrix(c(seq_len(K) * n, -seq_len(K) + 0.5 * n), K, 2,
                                  dimnames = list(NULL, c("a", "b")))
  cases <- data.frame(K = c(1, 2, 2, 3, 3, 4, 4, 5), n = c(50, 2, 50, 6, 7, 2, 3, 1),
                      projected = c(FALSE, FALSE, FALSE, FALSE, TRUE, FALSE, TRUE, FALSE))
  for (r in seq_len(nrow(cases))) {
    K <- cases$K[r]; n <- cases$n[r]
    type <- c(NA, rep_len(seq_len(K), n - 1))
    res <- jac_path(function(n) jac_of(n, K), K = as.integer(K), dt = rep(0.5, n), type = type)
    jacs <- lapply(seq_len(n), jac_of, K = K)
    if (cases$projected[r]) {
      expect_identical(res, project(jacs, type), info = paste(K, n))
    } else {
      expect_identical(res, sapply(jacs, as.vector, simplify = "matrix") + matrix(0, 2 * K, n),
                       info = paste(K, n))
    }
  }
})

test_that("projected column sums keep sums beyond the double range as mantissa and exponent", {
  big <- 1.5e308
  fixed <- matrix(c(big, big, big, -1, 0, 1), 3, 2, dimnames = list(NULL, c("a", "b")))
  res <- jac_path(fixed, K = 3L, dt = rep(0, 8), type = c(NA, 1:3, 1:3, 2L))
  # 3 * big = (3 * big / 2^1026) * 2^1026, the mantissa in [0.5, 1) (2^1024 overflows)
  expect_identical(res$sum[1, -1], rep(3 * (big / 2^1000 / 2^24) / 4, 7))
  expect_identical(res$exponent[1, -1], rep(1026L, 7))
  # an exact zero sum: mantissa 0, exponent 0
  expect_identical(res$sum[2, -1], rep(0, 7))
  expect_identical(res$exponent[2, -1], rep(0L, 7))
  expect_identical(res$event[2, ], c(0, -1, 0, 1, -1, 0, 1, 0))
})
