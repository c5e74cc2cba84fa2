test_that("hawkes() fills in the defaults and converts the mapping to 0-based", {
  m <- rapi_model()
  expect_s3_class(m, "hawkes_model")
  expect_identical(m$kernel_mapping, list(1L, 2L))
  expect_identical(m$mapping0, list(0L, 1L))
  expect_identical(m$initial_state, matrix(0, 2, 2))
  one <- hawkes(mu = 1, alpha = c(0.3, 0.2), beta = c(1, 10), kernel_mapping = list(c(2, 1)))
  expect_identical(one$mapping0, list(c(1L, 0L)))
  expect_identical(dim(one$alpha), c(1L, 2L))
  expect_identical(hawkes(1, c(0.1, 0.2), 3, kernel_mapping = list(1:2))$beta, matrix(3, 1, 2))
})

test_that("print shows the branching ratio and stationarity", {
  # G[1, 1] = 0.3 / 1 + 0.2 / 10 for a kernel that sums two exponentials.
  sumexp <- hawkes(mu = 1, alpha = c(0.3, 0.2), beta = c(1, 10), kernel_mapping = list(1:2))
  expect_output(print(sumexp), "branching ratio: 0.32 (stationary)", fixed = TRUE)
  # G = alpha / beta = [[0.5, 1], [1, 0.5]] has spectral radius 1.5.
  hot <- hawkes(mu = c(1, 1), alpha = matrix(c(1, 2, 2, 1), 2), beta = 2)
  expect_output(print(hot), "branching ratio: 1.5 (not stationary)", fixed = TRUE)
  signed <- hawkes(mu = c(1, 1), alpha = matrix(c(0.5, -0.1, 0.2, 0.3), 2), beta = 2)
  expect_output(print(signed), "signed jumps: no branching ratio, stationarity not established", fixed = TRUE)
  cross <- hawkes(mu = c(1, 1), alpha = matrix(c(0, 0.3, 0.6, 0), 2), beta = 1)
  expect_equal(vortelle:::branching_ratio(cross), sqrt(0.3 * 0.6))
})

test_that("hawkes() rejects bad parameters with clear messages", {
  rapi_expect_errors(list(
    rapi_case(hawkes("a", 1, 1), "'mu' must be numeric"),
    rapi_case(hawkes(numeric(0), 1, 1), "'mu' must hold one baseline per component"),
    rapi_case(hawkes(c(1, NA), diag(2), 1), "'mu' must be finite"),
    rapi_case(hawkes(-1, 1, 1), "'mu' must be nonnegative"),
    rapi_case(hawkes(c(1, 1), c(1, 1), 1), "'alpha' must be a matrix with one row per component"),
    rapi_case(hawkes(c(1, 1), diag(3), 1), "'alpha' must have 2 rows (one per component), not 3"),
    rapi_case(hawkes(c(1, 1), diag(2), matrix(1, 2, 3)),
              "'alpha' must have 3 columns (one per kernel), not 2"),
    rapi_case(hawkes(1, Inf, 1), "'alpha' must be finite"),
    rapi_case(hawkes(1, 1, 0), "'beta' must be positive"),
    rapi_case(hawkes(1, 1, 1, eta = matrix(1, 1, 2)),
              "'eta' must have 1 columns (one per kernel), not 2"),
    rapi_case(hawkes(1, 1, 1, initial_state = NaN), "'initial_state' must be finite"),
    rapi_case(hawkes(1, c(1, 1), 1),
              "'kernel_mapping' is needed when 'alpha' has a number of columns other than the number of components"),
    rapi_case(hawkes(1, 1, 1, kernel_mapping = list(1, 1)),
              "'kernel_mapping' must be a list with one element per component (1)"),
    rapi_case(hawkes(1, c(1, 1), 1, kernel_mapping = list(c(1, 1))),
              "each element of 'kernel_mapping' must list distinct kernel columns in 1..2"),
    rapi_case(hawkes(1, c(1, 1), 1, kernel_mapping = list(3)),
              "each element of 'kernel_mapping' must list distinct kernel columns in 1..2"),
    rapi_case(hawkes(1, c(1, 1), 1, kernel_mapping = list(integer(0))),
              "each element of 'kernel_mapping' must list distinct kernel columns in 1..2")
  ))
})
