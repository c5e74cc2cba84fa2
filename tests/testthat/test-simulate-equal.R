# The equal-decay simulator and its agreement with the other two.

test_that("all three simulators give identical paths on inputs they all accept", {
  cases <- list(
    list(mu = 0.7, alpha = matrix(c(0.3, 0.2), 1), beta = matrix(c(2, 2), 1),
         init = matrix(c(0.5, -0.2), 1), map = list(0:1)),
    list(mu = c(0.5, 0.3, 0.2), alpha = matrix(seq(0.05, 0.3, length.out = 6), 3),
         beta = matrix(c(1, 2, 3, 1, 2, 3), 3), init = matrix(0.1, 3, 2),
         map = list(0L, 1L, integer(0)))
  )
  for (f in cases) {
    mk <- function() sim_args(f$mu, f$alpha, f$beta, f$init, n = 500, kernel_mapping = f$map,
                              mark = seq(0.5, 2, length.out = 500))
    a <- with_seed_state(21, function() sim_cpp(mk()))
    b <- with_seed_state(21, function() sim_equal_cpp(mk()))
    cb <- with_seed_state(21, function() sim_callbacks_cpp(mk()))
    expect_identical(b$value, a$value)
    expect_identical(cb$value, a$value)
    expect_identical(b$seed, a$seed)
    expect_identical(cb$seed, a$seed)
    # the caller's marks accumulate in Nc
    expect_equal(a$value$Nc[500, ], vapply(seq_along(f$mu), function(j)
      sum(a$value$mark[-1][a$value$type[-1] == j]), 0))
  }
})

test_that("the equal-decay routine replays in plain R", {
  mk <- function() sim_args(c(0.4, 0.6), matrix(c(0.5, 0.1, 0.2, 0.3), 2), matrix(c(1.5, 0.5, 1.5, 0.5), 2),
                            matrix(c(0.2, 0, 0, 0.3), 2), n = 400)
  got <- with_seed_state(8, function() sim_equal_cpp(mk()))
  ref <- with_seed_state(8, function() replay_path(mk()))
  expect_same_path(got$value, ref$value)
  expect_identical(got$seed, ref$seed)
})

test_that("unequal decays in a row are refused after the parameter checks", {
  eq_msg <- "Native equal-decay simulation requires equal within-row decays."
  par_msg <- "Native simulation requires finite parameters and positive decays."
  a <- sim_args(c(1, 1), matrix(0.1, 2, 2), matrix(c(1, 2, 1, 3), 2), n = 3)
  expect_error(sim_equal_cpp(a), eq_msg, fixed = TRUE)
  set.seed(1)
  expect_identical(sim_cpp(a)$generated, 3L)           # the general routine thins
  a$alpha[2, 2] <- Inf
  expect_error(sim_equal_cpp(a), par_msg, fixed = TRUE)
  b <- sim_args(c(1, 1), matrix(0.1, 2, 2), matrix(c(1, 1, 1, 1 + 2^-52), 2), n = 3)
  expect_error(sim_equal_cpp(b), eq_msg, fixed = TRUE)  # differs in the last bit
  # the (2, -1) / (1, -2) rule of a single decay
  ok <- sim_args(1, matrix(0, 1, 2), matrix(1, 1, 2), matrix(c(2, -1), 1), n = 1)
  expect_identical(sim_equal_cpp(ok)$generated, 1L)
  bad <- sim_args(1, matrix(0, 1, 2), matrix(1, 1, 2), matrix(c(1, -2), 1), n = 1)
  expect_error(sim_equal_cpp(bad), "Invalid native simulation initial state.", fixed = TRUE)
})

test_that("an interrupt-free long run keeps its rows consistent", {
  # N counts the types; inter-arrival times are positive; rows past the end stay zero
  a <- sim_args(c(0.5, 0.5), matrix(0.2, 2, 2), matrix(1, 2, 2), n = 3000)
  set.seed(12)
  res <- sim_equal_cpp(a)
  expect_identical(res$generated, 3000L)
  expect_true(all(res$inter_arrival[-1] > 0))
  expect_identical(res$N[3000, ], as.double(tabulate(res$type[-1], 2)))
})
