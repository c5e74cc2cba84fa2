# Shared simulation machinery and the general (exact / thinning) simulator.

fixtures <- list(
  one = list(mu = 0.8, alpha = matrix(0.5), beta = matrix(1.5)),
  two_equal = list(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2),
                   beta = matrix(c(1, 2, 1, 2), 2)),
  five_three = list(mu = seq(0.1, 0.5, by = 0.1), alpha = matrix(seq(0.01, 0.15, by = 0.01), 5),
                    beta = matrix(rep(c(1, 1.5, 2, 2.5, 3), 3), 5))
)

test_that("the exact draw replays in plain R, with 2K numbers per event", {
  for (name in names(fixtures)) {
    f <- fixtures[[name]]
    K <- length(f$mu)
    init <- matrix(0.2, K, ncol(f$beta))
    a <- sim_args(f$mu, f$alpha, f$beta, init, n = 300)
    got <- with_seed_state(11, function() sim_cpp(a))
    ref <- with_seed_state(11, function() replay_path(sim_args(f$mu, f$alpha, f$beta, init, n = 300)))
    expect_same_path(got$value, ref$value)
    expect_identical(got$seed, ref$seed, info = name)
    # The stream advanced by exactly K exponential then K uniform draws per event.
    floor <- with_seed_state(11, function() for (l in 1:299) { rexp(K); runif(K) })
    expect_identical(got$seed, floor$seed, info = name)
  }
})

test_that("rows with several decays switch every event to thinning, which replays in plain R", {
  cases <- list(
    two = list(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2),
               beta = matrix(c(1, 2, 1, 3), 2), init = matrix(c(0.3, 0, 0.2, 0.1), 2),
               map = list(0L, 1L)),
    # a column listed twice jumps once; an empty mapping jumps nothing
    mapping = list(mu = c(0.6, 0.4), alpha = matrix(c(0.5, 0.2, 0.3, 0.4), 2),
                   beta = matrix(c(1, 2, 4, 3), 2), init = matrix(0, 2, 2),
                   map = list(c(1L, 1L, 0L), integer(0))),
    # signed state satisfying the cumulative-sum condition
    signed = list(mu = c(0.5, 0.7), alpha = matrix(c(0.3, 0.2, 0.1, 0.2), 2),
                  beta = matrix(c(1, 1, 2, 2), 2), init = matrix(c(1, 0.5, -0.4, -0.2), 2),
                  map = list(0L, 0:1), n = 200),
    # component 1's bound is exactly 0 at the first event: it draws nothing
    zero_bound = list(mu = c(2^-49 * 5, 0.7), alpha = matrix(c(0.3, 0.2, 0.1, 0.2), 2),
                      beta = matrix(c(1, 1, 1, 2), 2),
                      init = matrix(c(1, 0.5, -(1 + 2^-49 * 5), -0.2), 2), map = list(0L, 0:1),
                      n = 2)
  )
  for (name in names(cases)) {
    f <- cases[[name]]
    mk <- function() sim_args(f$mu, f$alpha, f$beta, f$init, n = if (is.null(f$n)) 200 else f$n,
                              kernel_mapping = f$map)
    got <- with_seed_state(5, function() sim_cpp(mk()))
    ref <- with_seed_state(5, function() replay_path(mk(), "thinning"))
    expect_same_path(got$value, ref$value)
    expect_identical(got$seed, ref$seed, info = name)
  }
  f <- cases$zero_bound
  expect_identical(sum(f$init[1, ]) + f$mu[1], 0)
})

test_that("long paths replay bit for bit, candidates that cannot win included", {
  # five components: most excitation candidates lose to an earlier one
  f <- fixtures$five_three
  mk5 <- function() sim_args(f$mu, 3 * f$alpha, f$beta, matrix(0.2, 5, 3), n = 2000)
  # thinning with a baseline that accepts many candidates on its own
  mk1 <- function() sim_args(1, matrix(c(0.3, 0.4), 1), matrix(c(2.5, 3.5), 1),
                             matrix(0, 1, 2), n = 1000, kernel_mapping = list(0:1))
  runs <- list(list(sim_equal_cpp, mk5, "exact"), list(sim_cpp, mk1, "thinning"))
  for (run in runs) {
    got <- with_seed_state(3, function() run[[1]](run[[2]]()))
    ref <- with_seed_state(3, function() replay_path(run[[2]](), run[[3]]))
    expect_identical(got$value, ref$value, info = run[[3]])
    expect_identical(got$seed, ref$seed, info = run[[3]])
  }
})

test_that("every event adds alpha once on the triggered columns only", {
  beta <- matrix(c(1, 1, 2, 2), 2)  # rows (1, 2) and (1, 2): thinning
  a <- sim_args(c(1, 1), matrix(c(1, 2, 3, 4), 2), beta, n = 30,
                kernel_mapping = list(c(1, 1), numeric(0)))
  set.seed(3)
  res <- sim_cpp(a)
  jump <- res$rambda_component - res$lambda_component
  rows <- 2:30
  expected <- t(vapply(res$type[rows], function(w) if (w == 1) c(0, 3, 0, 4) else c(0, 0, 0, 0), numeric(4)))
  expect_equal(jump[rows, ], expected, tolerance = 1e-12)
  expect_true(any(res$type[rows] == 2) && any(res$type[rows] == 1))
  # 1.7 is truncated to column 1, 0.2 to column 0
  b <- sim_args(c(1, 1), matrix(1, 2, 2), beta, n = 10, kernel_mapping = list(1.7, 0.2))
  set.seed(3)
  res2 <- sim_cpp(b)
  w <- res2$type[2]
  expect_equal(unname(res2$rambda_component[2, ] - res2$lambda_component[2, ]),
               if (w == 1) c(0, 1, 0, 1) else c(1, 0, 1, 0))
})

test_that("the path table has its shape, and row 0 holds the initial state", {
  init <- matrix(c(0.3, 0.1, 0.2, 0.4, 0, 0.5), 2)
  a <- sim_args(c(0.5, 0.3), matrix(0.1, 2, 3), matrix(c(1, 2, 3, 1, 2, 3), 2), init, n = 5)
  a$type[1] <- 7; a$mark[1] <- 9; a$N[1, ] <- c(2, 3); a$Nc[1, ] <- c(4, 5)
  set.seed(1)
  res <- sim_cpp(a)
  expect_named(res, c("inter_arrival", "type", "mark", "N", "Nc", "lambda", "lambda_component",
                      "rambda", "rambda_component", "generated"))
  expect_identical(res$generated, 5L)
  expect_identical(dim(res$lambda_component), c(5L, 6L))
  expect_identical(names(attributes(res$lambda)), "dim")
  expect_equal(res$lambda_component[1, ], c(0.3, 0.2, 0, 0.1, 0.4, 0.5))
  expect_equal(res$lambda[1, ], c(0.5 + 0.5, 0.3 + 1.0))
  expect_identical(res$rambda[1, ], res$lambda[1, ])
  expect_identical(c(res$type[1], res$mark[1], res$inter_arrival[1]), c(7, 9, 0))
  # counts carry the caller's row 0 forward
  expect_identical(res$N[5, ], c(2, 3) + tabulate(res$type[2:5], 2))
  expect_identical(res$Nc[5, ], c(4, 5) + tabulate(res$type[2:5], 2))
})

test_that("inter_arrival, N and Nc are written in place; type and the parameters are not", {
  ia <- numeric(6); N <- matrix(0, 6, 2); Nc <- matrix(0, 6, 2); tp <- numeric(6)
  init <- matrix(0.1, 2, 2)
  set.seed(2)
  res <- vortelle:::hawkes_simulate_cpp(c(1, 1), matrix(0.2, 2, 2), matrix(1, 2, 2), init,
                                        list(0L, 1L), N, Nc, ia, tp, rep(1, 6))
  expect_identical(ia, res$inter_arrival)
  expect_true(all(ia[-1] > 0))
  expect_identical(N, res$N)
  expect_identical(Nc, res$Nc)
  expect_identical(tp, numeric(6))
  expect_identical(init, matrix(0.1, 2, 2))
  # an integer matrix is converted to a new double matrix, so the caller's stays
  Ni <- matrix(0L, 6, 2)
  set.seed(2)
  res2 <- vortelle:::hawkes_simulate_cpp(c(1, 1), matrix(0.2, 2, 2), matrix(1, 2, 2), init,
                                         list(0L, 1L), Ni, matrix(0, 6, 2), numeric(6),
                                         numeric(6), rep(1, 6))
  expect_identical(Ni, matrix(0L, 6, 2))
  expect_identical(res2$N, res$N)
})

test_that("one object passed in two positions is not written through the other", {
  v <- rep(1, 8)
  set.seed(4)
  res <- vortelle:::hawkes_simulate_cpp(c(1, 1), matrix(0.2, 2, 2), matrix(1, 2, 2),
                                        matrix(0, 2, 2), list(0L, 1L), matrix(0, 8, 2),
                                        matrix(0, 8, 2), v, v, v)
  expect_identical(v, rep(1, 8))       # the caller's vector keeps its values
  expect_identical(res$Nc, res$N)      # marks read as 1, not as the waiting times
  expect_identical(res$type[1], 1)
})

test_that("a parameter or template passed again as a written object is never written", {
  runs <- list(
    sim = sim_cpp, equal = sim_equal_cpp,
    callbacks = function(a) {
      sim_callbacks_cpp(a, eta = a$initial_state, template = a$initial_state,
                        impact = function(lambda_component_n, event) 0 * lambda_component_n)
    })
  for (routine in names(runs)) {
    shared <- matrix(0, 2, 2)  # the initial state (eta, template) and N at once
    a <- sim_args(c(0.5, 0.3), matrix(0.1, 2, 2), matrix(c(1, 2, 1, 2), 2), n = 2)
    a$initial_state <- a$N <- shared
    set.seed(1)
    res <- runs[[routine]](a)
    expect_identical(shared, matrix(0, 2, 2), info = routine)
    expect_identical(sum(res$N[2, ]), 1, info = routine)

    mu <- c(0.5, 0.3)  # the baselines and inter_arrival at once
    b <- sim_args(mu, matrix(0.1, 2, 2), matrix(c(1, 2, 1, 2), 2), n = 2)
    b$inter_arrival <- mu
    set.seed(1)
    res <- runs[[routine]](b)
    expect_identical(mu, c(0.5, 0.3), info = routine)
    expect_identical(res$inter_arrival[1], 0.5, info = routine)
  }
})

test_that("n = 1 returns row 0 and leaves R's random-number state alone", {
  a <- sim_args(c(0.5, 0.3), matrix(0.1, 2, 2), matrix(c(1, 1, 1, 2), 2), n = 1)
  set.seed(9)
  before <- .Random.seed
  res <- sim_cpp(a)
  expect_identical(.Random.seed, before)
  expect_identical(res$generated, 1L)
  expect_identical(res$lambda, matrix(c(0.5, 0.3), 1))
  # with no stored state at all, none is created
  rm(".Random.seed", envir = globalenv())
  sim_cpp(sim_args(1, matrix(1), matrix(1), n = 1))
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  set.seed(1)
})

test_that("the initial state's admissibility follows the decay-rate cumulative-sum condition", {
  cases <- list(
    list(beta = c(1, 1), state = c(1, -1), ok = TRUE),
    list(beta = c(1, 1), state = c(1, -1.5), ok = FALSE),
    list(beta = c(1, 1), state = c(2, -1), ok = TRUE),
    list(beta = c(1, 1), state = c(1, -2), ok = FALSE),
    list(beta = c(1, 1), state = c(1, -(1 + 2^-48)), ok = TRUE),   # within 2^-47
    list(beta = c(1, 1), state = c(1, -(1 + 2^-45)), ok = FALSE),
    list(beta = c(1, 1), state = c(1e-20, -2e-20), ok = TRUE),     # tolerance never below 2^-47
    list(beta = c(1, 2), state = c(3, -1), ok = TRUE),
    list(beta = c(1, 2), state = c(-1, 3), ok = FALSE),
    list(beta = c(2, 1), state = c(-1, 3), ok = TRUE),             # groups go by decay, not column
    list(beta = c(1, 2), state = c(2, -1), ok = TRUE),             # cumulative sums 2, then 0
    list(beta = c(5, 0.1), state = c(40, 7), ok = TRUE),           # no negative entry
    list(beta = c(1, 2), state = c(NaN, 1), ok = FALSE),
    list(beta = c(1, 1), state = c(Inf, 0), ok = FALSE),
    list(beta = c(1, 1), state = c(1e308, -1e308), ok = FALSE),   # |S| sums past the double range
    list(beta = c(1, 1), state = c(-1e308, -1e308), ok = FALSE)
  )
  for (cs in cases) {
    a <- sim_args(c(1, 1), matrix(0, 2, 2), rbind(c(1, 1), cs$beta),
                  rbind(c(0, 0), cs$state), n = 1)
    info <- paste(c(cs$beta, cs$state), collapse = " ")
    if (cs$ok) expect_identical(sim_cpp(a)$generated, 1L, info = info)
    else expect_error(sim_cpp(a), "Invalid native simulation initial state.", fixed = TRUE, info = info)
  }
})

test_that("inputs are checked in order, each failure with its message", {
  base <- function() sim_args(c(0.5, 0.3), matrix(0.1, 2, 3), matrix(c(1, 2, 1, 2, 1, 2), 2), n = 4)
  dims <- "Invalid native simulation dimensions."
  base_msg <- "Native simulation requires positive baselines."
  map_msg <- "Invalid native simulation kernel mapping."
  par_msg <- "Native simulation requires finite parameters and positive decays."
  init_msg <- "Invalid native simulation initial state."
  cases <- list(
    list(function(a) { a$beta <- matrix(numeric(0), 0, 3); a }, dims),
    list(function(a) { a$beta <- matrix(numeric(0), 2, 0); a }, dims),
    list(function(a) { a$inter_arrival <- numeric(0); a }, dims),
    list(function(a) { a$mu <- 1; a }, dims),
    list(function(a) { a$alpha <- matrix(0.1, 3, 3); a }, dims),
    list(function(a) { a$alpha <- matrix(0.1, 2, 2); a }, dims),
    list(function(a) { a$initial_state <- matrix(0, 2, 2); a }, dims),
    list(function(a) { a$N <- matrix(0, 5, 2); a }, dims),
    list(function(a) { a$Nc <- matrix(0, 4, 3); a }, dims),
    list(function(a) { a$type <- numeric(3); a }, dims),
    list(function(a) { a$mark <- numeric(5); a }, dims),
    list(function(a) { a$kernel_mapping <- list(0L); a }, dims),
    # dimensions before everything else
    list(function(a) { a$mu <- c(-1, 0, 1); a$alpha[1] <- Inf; a }, dims),
    list(function(a) { a$mu[1] <- 0; a }, base_msg),
    list(function(a) { a$mu[2] <- -1; a }, base_msg),
    list(function(a) { a$mu[1] <- NaN; a }, base_msg),
    list(function(a) { a$mu[2] <- Inf; a }, base_msg),
    list(function(a) { a$kernel_mapping[[1]] <- 3L; a }, map_msg),
    list(function(a) { a$kernel_mapping[[2]] <- c(0, -1); a }, map_msg),
    list(function(a) { a$kernel_mapping[[2]] <- NA; a }, map_msg),
    list(function(a) { a$kernel_mapping[[1]] <- NA_real_; a }, map_msg),
    # component 0's mapping is tested before component 1's baseline ...
    list(function(a) { a$mu[2] <- 0; a$kernel_mapping[[1]] <- 3L; a }, map_msg),
    # ... and component 0's baseline before its mapping
    list(function(a) { a$mu[1] <- 0; a$kernel_mapping[[1]] <- 3L; a }, base_msg),
    list(function(a) { a$kernel_mapping[[1]] <- "a"; a },
         "Not compatible with requested type: [type=character; target=integer]."),
    list(function(a) { a$alpha[2, 3] <- Inf; a }, par_msg),
    list(function(a) { a$alpha[1, 1] <- NA; a }, par_msg),
    list(function(a) { a$beta[2, 1] <- 0; a }, par_msg),
    list(function(a) { a$beta[1, 3] <- -2; a }, par_msg),
    list(function(a) { a$beta[2, 2] <- NaN; a }, par_msg),
    # baselines and mapping before parameters, parameters before the state
    list(function(a) { a$mu[2] <- 0; a$alpha[1] <- Inf; a }, base_msg),
    list(function(a) { a$kernel_mapping[[2]] <- 5L; a$beta[1] <- 0; a }, map_msg),
    list(function(a) { a$initial_state[1, ] <- c(-1, 0, 0); a }, init_msg),
    list(function(a) { a$initial_state[1, ] <- c(-1, 0, 0); a$beta[2, 2] <- Inf; a }, par_msg),
    list(function(a) { a$alpha <- c(0.1, 0.1); a }, "Not a matrix.")
  )
  for (i in seq_along(cases)) {
    a <- cases[[i]][[1]](base())
    for (routine in list(sim_cpp, sim_equal_cpp, sim_callbacks_cpp))
      expect_error(routine(a), cases[[i]][[2]], fixed = TRUE, info = paste("case", i))
  }
})

test_that("a state that becomes inadmissible inside the loop stops the run", {
  # the impact makes the state of component 1 negative after the first event
  a <- sim_args(c(1, 1), matrix(0, 2, 2), matrix(1, 2, 2), n = 6)
  impact <- function(lambda_component_n, event) matrix(c(-5, 0, 0, 0), 2)
  set.seed(1)
  expect_error(sim_callbacks_cpp(a, impact = impact, template = matrix(0, 2, 2)),
               "Simulation requires finite, nonnegative baselines and nonnegative, decreasing excitation; signed components must satisfy the decay-rate cumulative-sum condition (see ?hsim).",
               fixed = TRUE)
  expect_true(a$inter_arrival[2] > 0)   # row 1 was written before the failure
  expect_identical(a$inter_arrival[3:6], numeric(4))
})

test_that("a path with no further event stops early with a warning", {
  # baselines so small that their exponential draws are NaN and never win;
  # the decaying initial excitation gives a few events, then none
  mk <- function() sim_args(c(1e-310, 1e-310), matrix(0, 2, 2), matrix(1, 2, 2),
                            matrix(c(1.5, 0.5, 0, 0), 2), n = 10)
  for (routine in list(sim_cpp, sim_equal_cpp, sim_callbacks_cpp)) {
    set.seed(5)
    a <- mk()
    expect_warning(res <- routine(a),
                   "Simulation stopped early: no further event occurs on this path. Returned 3 of 10 requested rows (including the initial row).",
                   fixed = TRUE)
    expect_identical(res$generated, 3L)
    expect_identical(res$lambda[4:10, ], matrix(0, 7, 2))
    expect_identical(a$inter_arrival[4:10], numeric(7))
    set.seed(5)
    ref <- replay_path(mk())
    expect_same_path(res, ref)
  }
  # the warning is issued from R with the stream saved: turned into an error it
  # still leaves the numbers consumed and the rows written
  old <- options(warn = 2)
  on.exit(options(old))
  a <- mk()
  got <- with_seed_state(5, function() try(sim_cpp(a), silent = TRUE))
  expect_match(as.character(got$value), "Simulation stopped early", fixed = TRUE)
  ref <- with_seed_state(5, function() replay_path(mk()))
  expect_identical(got$seed, ref$seed)
  expect_equal(a$inter_arrival, ref$value$inter_arrival)
})

test_that("thinning with a non-representable bound warns and fails on NaN", {
  nan_msg <- "Simulation encountered NaN during thinning; rescale time units to keep rates and waiting times representable."
  # row sums overflow to +Inf: the uniform draw on (0, Inf) is NaN
  a <- sim_args(c(1, 1), matrix(0, 2, 2), matrix(c(1, 1, 2, 2), 2),
                matrix(c(1e308, 0, 1e308, 0), 2), n = 3)
  set.seed(1)
  expect_warning(expect_error(sim_cpp(a), nan_msg, fixed = TRUE), "NAs produced", fixed = TRUE)
  # a bound just below zero (within the admissibility tolerance): both draws NaN
  b <- sim_args(c(1e-300, 1), matrix(0, 2, 2), matrix(c(1, 1, 1, 2), 2),
                matrix(c(1, 0, -(1 + 2^-50), 0), 2), n = 3)
  warnings_seen <- character(0)
  set.seed(1)
  expect_error(withCallingHandlers(sim_cpp(b), warning = function(w) {
    warnings_seen <<- c(warnings_seen, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), nan_msg, fixed = TRUE)
  expect_identical(warnings_seen, c("NAs produced", "NAs produced"))
})
