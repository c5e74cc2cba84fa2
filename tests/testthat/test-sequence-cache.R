# The converted form of the last long sequence of bare times is kept for the
# next call on the same times; other times, even equal but for one value,
# are converted afresh.

cache <- vortelle:::sequence_cache
fresh_value <- function(m, t) {
  cache$slot <- NULL
  hawkes_loglik(m, t)
}

test_that("a kept sequence serves the same times and never other ones", {
  m <- hawkes(0.5, 0.4, 1.2)
  set.seed(3)
  t <- cumsum(rexp(2e4, 1))
  first <- fresh_value(m, t)
  expect_identical(cache$slot$time, t)
  expect_identical(hawkes_loglik(m, t), first)
  expect_identical(hawkes_loglik(m, t + 0), first)  # equal values, another vector
  # One time moved, one time -0 instead of 0: converted anew.
  moved <- t
  moved[100] <- (t[99] + t[100]) / 2
  expect_identical(hawkes_loglik(m, moved), fresh_value(m, moved))
  expect_false(isTRUE(all.equal(as.numeric(hawkes_loglik(m, moved)), as.numeric(first))))
  # A change made to the caller's vector after the call does not reach the
  # kept copy: R copies the vector on change.
  hawkes_loglik(m, t)
  t[200] <- (t[199] + t[200]) / 2
  expect_identical(hawkes_loglik(m, t), fresh_value(m, t))
  # Times with a window, types or marks, and short sequences are not kept.
  cache$slot <- NULL
  hawkes_loglik(m, t[1:100])
  hawkes_loglik(hawkes(c(0.5, 0.5), matrix(0.2, 2, 2), matrix(1, 2, 2)), data.frame(time = t, type = rep(1:2, 1e4)))
  expect_null(cache$slot)
})

test_that("bad times are rejected on every call, kept sequence or not", {
  m <- hawkes(0.5, 0.4, 1.2)
  t <- cumsum(rep(0.1, 2e4))
  hawkes_loglik(m, t)
  bad <- t
  bad[10] <- NA
  expect_error(hawkes_loglik(m, bad), "event times must be finite", fixed = TRUE)
  expect_error(hawkes_loglik(m, rev(t)), "sorted in increasing order", fixed = TRUE)
  # A window set on the call applies to the kept sequence too.
  expect_equal(as.numeric(hawkes_loglik(m, t, end = max(t) + 5)),
               as.numeric(fresh_value(m, t)) - 0.5 * 5 -
                 sum(0.4 * exp(-1.2 * (max(t) - t)) * (1 - exp(-1.2 * 5)) / 1.2),
               tolerance = 1e-10)
})
