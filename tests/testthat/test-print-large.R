# Models, fits and branching matrices of many components print as summaries.

test_that("a model of many components prints its matrices as sizes and largest entries", {
  m <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0, 0.2, 0.3), 2),
              beta = matrix(c(1.5, 1.2, 2.0, 1.8), 2))
  old <- options(vortelle.print_components = 1)
  on.exit(options(old))
  expect_identical(capture.output(print(m)), c(
    "Hawkes model: 2 components, 2 kernel columns",
    "mu: 2 values, 0.3 to 0.5, median 0.4",
    "alpha: 2 x 2, 3 nonzero (0.2 to 0.4, median 0.3); largest first:",
    " triggered column value",
    "         1      1   0.4",
    "         2      2   0.3",
    "         1      2   0.2",
    "beta: 2 x 2, 1.2 to 2, median 1.65",
    "branching ratio: 0.2667 (stationary)",
    "all parameters: coef(x); the matrices: x$alpha, x$beta; mean offspring: branching(x)"))
  # named components are listed once
  named <- hawkes(mu = m$mu, alpha = m$alpha, beta = m$beta, components = c("buy", "sell"))
  expect_identical(grep("^components:", capture.output(print(named)), value = TRUE),
                   "components: buy, sell, ... (2)")
  options(vortelle.print_components = "many")
  expect_error(capture.output(print(m)), "option 'vortelle.print_components' must be a number of components",
               fixed = TRUE, class = "vortelle_error")
})

test_that("the default prints ten components in full and summarises eleven", {
  lines <- function(K) {
    alpha <- matrix(0, K, K)
    alpha[cbind(1:K, c(2:K, 1L))] <- seq(0.1, 0.5, length.out = K)
    capture.output(print(hawkes(mu = rep(0.1, K), alpha = alpha, beta = 2)))
  }
  full <- lines(10)
  expect_identical(full[4], "alpha:")
  short <- lines(11)
  expect_identical(short[3], "alpha: 11 x 11, 11 nonzero (0.1 to 0.5, median 0.3); the 10 largest:")
  expect_identical(short[5], "        11      1  0.50")
  expect_length(short, 17)
})

test_that("fits and their branching matrices summarise the same way", {
  m <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0, 0.2, 0.3), 2), beta = 1.5)
  set.seed(1)
  p <- hsim(m, n = 400)
  fit <- suppressWarnings(hawkes_fit(hawkes(mu = c(0.4, 0.4), alpha = matrix(0.2, 2, 2), beta = 1.5),
                                     p, fixed = "beta"))
  full <- list(capture.output(print(fit)), capture.output(print(summary(fit))),
               capture.output(print(branching(fit))))
  old <- options(vortelle.print_components = 1)
  on.exit(options(old))
  printed <- capture.output(print(fit))
  expect_true("Coefficients (10; all of them in coef(x), standard errors in summary(x)):" %in% printed)
  expect_true("beta: 2 x 2, all 1.5" %in% printed)
  expect_identical(printed[1:3], full[[1]][1:3])
  s <- capture.output(print(summary(fit)))
  expect_true(all(c("(largest |z value| first)", "Fixed: 4 parameters, all 1.5") %in% s))
  # The rows are the full table's, ordered by |z value|.
  expect_true(all(s[grepl("^mu|^alpha", s)] %in% full[[2]]))
  b <- capture.output(print(branching(fit)))
  expect_identical(b[c(1:2, length(b) - 1L)], full[[3]][c(1:2, length(full[[3]]))])
  expect_identical(b[length(b)], "the whole matrix: x$matrix (standard errors: x$se); a heatmap: plot(x)")
  expect_identical(b[4], " triggered by  value    se")
})
