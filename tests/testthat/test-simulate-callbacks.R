# The callback simulator: marks, mark-scaled jumps and impacts from R.

cb_fixture <- function(n = 200) {
  sim_args(c(0.4, 0.6), matrix(c(0.3, 0.1, 0.2, 0.25), 2), matrix(c(2, 1.5, 2, 1.5), 2),
           matrix(c(0.1, 0, 0.05, 0.2), 2), n = n, kernel_mapping = list(0L, 1L))
}
cb_template <- matrix(0, 2, 2, dimnames = list(c("a", "b"), c("x", "y")))

test_that("callbacks that draw random numbers share one stream with the engine", {
  eta <- matrix(c(0.05, 0.02, 0.04, 0.01), 2)
  rmark <- function() 0.5 + rexp(1)
  impact <- function(lambda_component_n, event) {
    0.05 * matrix(runif(4), 2, 2) * event - 0.1 * lambda_component_n
  }
  got <- with_seed_state(31, function()
    sim_callbacks_cpp(cb_fixture(), eta, rmark, impact, cb_template))
  ref <- with_seed_state(31, function()
    replay_path(cb_fixture(), eta = eta, rmark = rmark, impact = impact, template = cb_template))
  expect_same_path(got$value, ref$value)
  expect_identical(got$seed, ref$seed)
  expect_true(length(unique(got$value$mark[-1])) > 100)
})

test_that("the impact callback sees a fresh copy of the template holding the decayed state", {
  seen <- list()
  impact <- function(lambda_component_n, event) {
    seen[[length(seen) + 1]] <<- list(m = lambda_component_n, event = event)
    lambda_component_n[] <- 99   # modifying it has no effect on the run
    matrix(1L, 2, 2)             # integers are accepted
  }
  set.seed(3)
  res <- sim_callbacks_cpp(cb_fixture(8), impact = impact, template = cb_template)
  expect_length(seen, 7)
  for (l in 1:7) {
    m <- seen[[l]]$m
    expect_identical(dimnames(m), dimnames(cb_template))
    expect_equal(history_row(m), unname(res$lambda_component[l + 1, ]))
    expect_identical(seen[[l]]$event, res$type[l + 1])
  }
  expect_identical(cb_template, matrix(0, 2, 2, dimnames = list(c("a", "b"), c("x", "y"))))
  # the impact reaches every cell, the triggered ones on top of alpha
  jump <- res$rambda_component - res$lambda_component
  for (l in 2:8) {
    w <- res$type[l]
    alpha_part <- if (w == 1) c(0.3, 0, 0.1, 0) else c(0, 0.2, 0, 0.25)
    expect_equal(unname(jump[l, ]), alpha_part + 1, tolerance = 1e-12)
  }
})

test_that("eta scales the jump by mark - 1 on triggered columns; empty mappings still call impact", {
  eta <- matrix(c(1, 2, 3, 4), 2)
  a <- sim_args(c(0.5, 0.5), matrix(0.1, 2, 2), matrix(1, 2, 2), n = 40,
                kernel_mapping = list(1L, integer(0)), mark = rep(c(1, 3), 20))
  calls <- 0
  impact <- function(lambda_component_n, event) { calls <<- calls + 1; matrix(0, 2, 2) }
  set.seed(6)
  res <- sim_callbacks_cpp(a, eta = eta, impact = impact, template = matrix(0, 2, 2))
  expect_identical(calls, 39)
  jump <- res$rambda_component - res$lambda_component
  for (l in 2:40) {
    expected <- if (res$type[l] == 1) c(0, 0.1 + (res$mark[l] - 1) * 3, 0, 0.1 + (res$mark[l] - 1) * 4)
                else c(0, 0, 0, 0)
    expect_equal(unname(jump[l, ]), expected, tolerance = 1e-12)
  }
  expect_true(all(c(1, 2) %in% res$type[-1]) && all(c(1, 3) %in% res$mark[res$type == 1]))
})

test_that("marks drawn by rmark are written in place and accumulate in Nc", {
  a <- cb_fixture(30)
  mk <- a$mark
  set.seed(2)
  res <- sim_callbacks_cpp(a, rmark = function() 2L)
  expect_identical(mk, c(1, rep(2, 29)))   # the caller's vector, written in place
  expect_identical(res$mark, mk)
  expect_identical(res$Nc, 2 * res$N)
})

test_that("n = 1 calls no callback and leaves R's random-number state alone", {
  boom <- function(...) stop("called")
  set.seed(4)
  before <- .Random.seed
  res <- sim_callbacks_cpp(cb_fixture(1), rmark = boom, impact = boom, template = cb_template)
  expect_identical(.Random.seed, before)
  expect_identical(res$generated, 1L)
})

test_that("an R error inside rmark at row 5 leaves rows 1 to 4 written", {
  a <- cb_fixture(10)
  count <- 0
  rmark <- function() {
    count <<- count + 1
    if (count == 5) stop("no mark today")
    runif(1)
  }
  got <- with_seed_state(17, function() try(sim_callbacks_cpp(a, rmark = rmark), silent = TRUE))
  expect_s3_class(got$value, "try-error")
  expect_identical(attr(got$value, "condition")$message, "no mark today")
  # the replay of the first four events, then the engine's draws of the fifth
  count <- 0
  replay <- with_seed_state(17, function() {
    r <- replay_path(cb_fixture(5), rmark = rmark)
    rexp(2); runif(2)
    r
  })
  expect_identical(got$seed, replay$seed)
  ref <- replay$value
  expect_equal(a$inter_arrival[1:5], ref$inter_arrival, tolerance = 1e-12)
  expect_equal(a$mark[1:5], ref$mark)
  expect_identical(a$N[1:5, ], ref$N)
  expect_equal(a$Nc[1:5, ], ref$Nc)
  # row 5: time and type drawn, N incremented, Nc carried forward, mark untouched
  expect_true(a$inter_arrival[6] > 0)
  expect_identical(sum(a$N[6, ]), sum(a$N[5, ]) + 1)
  expect_identical(a$Nc[6, ], a$Nc[5, ])
  expect_identical(a$mark[6:10], rep(1, 5))
  expect_identical(a$inter_arrival[7:10], numeric(4))
})

test_that("callback arguments and values are checked, each with its message", {
  ok <- function(...) matrix(0, 2, 2)
  setup <- list(
    list(list(eta = matrix(0, 2, 3)), "Invalid native simulation eta dimensions."),
    list(list(eta = c(1, 2, 3, 4)), "Not a matrix."),
    list(list(eta = "a"), "Not compatible with requested type: [type=character; target=double]."),
    list(list(eta = matrix(c(0, NaN, 0, 0), 2)), "Native simulation requires finite eta."),
    list(list(eta = matrix(c(0, 0, Inf, 0), 2), rmark = 1), "Native simulation requires finite eta."),
    list(list(rmark = 1), "Invalid native mark callback."),
    list(list(rmark = 1, impact = 2), "Invalid native mark callback."),
    list(list(impact = "f"), "Invalid native impact callback."),
    list(list(impact = ok, template = matrix(0, 3, 2)), "Invalid native component template dimensions."),
    list(list(impact = ok, template = NULL), "Not compatible with requested type: [type=NULL; target=double]."),
    list(list(impact = ok, template = c(0, 0, 0, 0)), "Not a matrix.")
  )
  for (cs in setup) {
    x <- cs[[1]]
    a <- cb_fixture(5)
    expect_error(sim_callbacks_cpp(a, x$eta, x$rmark, x$impact, x$template), cs[[2]], fixed = TRUE,
                 info = cs[[2]])
    expect_identical(a$inter_arrival, numeric(5))   # nothing written
  }
  # the template is not looked at without an impact function
  set.seed(1)
  expect_identical(sim_callbacks_cpp(cb_fixture(3), template = "anything")$generated, 3L)
  unequal <- cb_fixture(3)
  unequal$beta[1, 2] <- 3
  expect_error(sim_callbacks_cpp(unequal, eta = matrix(0, 3, 3)),
               "Native callback simulation requires equal within-row decays.", fixed = TRUE)

  loop <- list(
    list(list(rmark = function() TRUE), "rmark must return a real numeric mark."),
    list(list(rmark = function() "2"), "rmark must return a real numeric mark."),
    list(list(rmark = function() c(1, 2)), "Expecting a single value: [extent=2]."),
    list(list(impact = function(...) "x"), "impact must return real numeric components."),
    list(list(impact = function(...) c(0, 0, 0, 0)), "Not a matrix."),
    list(list(impact = function(...) matrix(0, 1, 4)), "Invalid native simulation impact dimensions.")
  )
  for (cs in loop) {
    x <- cs[[1]]
    a <- cb_fixture(5)
    set.seed(1)
    expect_error(sim_callbacks_cpp(a, NULL, x$rmark, x$impact, matrix(0, 2, 2)), cs[[2]],
                 fixed = TRUE, info = cs[[2]])
    expect_true(a$inter_arrival[2] > 0)   # the failing row's time was written
  }
  # an impact of the transposed shape is refused when C != K
  a <- sim_args(1, matrix(0.1, 1, 2), matrix(1, 1, 2), n = 3)
  set.seed(1)
  expect_error(sim_callbacks_cpp(a, impact = function(...) matrix(0, 2, 1), template = matrix(0, 1, 2)),
               "Invalid native simulation impact dimensions.", fixed = TRUE)
})
