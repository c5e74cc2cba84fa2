equal_model <- function() {
  hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2), beta = 1.5)
}

# The routine call hsim() should make for `n` events, on fresh objects.
direct_path <- function(routine, model, n) {
  rows <- n + 1L
  routine(model$mu, model$alpha, model$beta, model$initial_state, model$mapping0,
          matrix(0, rows, model$K), matrix(0, rows, model$K), numeric(rows), numeric(rows),
          rep(1, rows))
}

test_that("hsim picks the exact routine for equal decays and thinning otherwise", {
  cases <- list(list(model = equal_model(), routine = vortelle:::hawkes_simulate_equal_cpp),
                list(model = rapi_model(), routine = vortelle:::hawkes_simulate_cpp))
  for (case in cases) {
    set.seed(11)
    p <- hsim(case$model, n = 300)
    set.seed(11)
    ref <- direct_path(case$routine, case$model, 300L)
    expect_identical(p$time, cumsum(ref$inter_arrival[-1]))
    expect_identical(p$type, as.integer(ref$type[-1]))
    expect_identical(unname(p$lambda), ref$lambda)
    expect_identical(unname(p$rambda_component), ref$rambda_component)
    expect_identical(unname(p$N), ref$N)
  }
})

test_that("a horizon path is the prefix of the n-event path from the same seed", {
  # Supercritical, so the horizon is reached in several chunks.
  models <- list(hawkes(mu = c(0.5, 0.3), alpha = matrix(c(1.2, 0.3, 0.4, 1.1), 2), beta = 1),
                 hawkes(mu = c(0.5, 0.3), alpha = matrix(c(1.2, 0.3, 0.4, 1.1), 2),
                        beta = matrix(c(1, 1.1, 0.9, 1), 2)))
  for (m in models) {
    set.seed(5)
    long <- hsim(m, n = 3500)
    horizon <- (long$time[3000] + long$time[3001]) / 2
    set.seed(5)
    cut <- hsim(m, horizon = horizon)
    expect_identical(cut$time, long$time[1:3000])
    expect_identical(cut$type, long$type[1:3000])
    expect_identical(cut$rambda_component, long$rambda_component[1:3001, ])
    expect_identical(cut$N, long$N[1:3001, ])
    expect_identical(cut$horizon, horizon)
    set.seed(5)
    first_n <- hsim(m, n = 2000, horizon = horizon)
    expect_identical(first_n$time, long$time[1:2000])
    # n events came before the horizon: the path is observed to its last event.
    expect_identical(first_n$horizon, NA_real_)
    expect_identical(as.numeric(hawkes_loglik(m, first_n)),
                     as.numeric(hawkes_loglik(m, first_n, end = long$time[2000])))
  }
})

test_that("marks come from the mark function and scale jumps through eta", {
  m <- hawkes(mu = 0.8, alpha = 0.3, beta = 2, eta = 0.2)
  set.seed(3)
  p <- hsim(m, n = 400, mark = function() rexp(1))
  expect_true(all(p$mark > 0) && length(unique(p$mark)) == 400)
  expect_equal(unname(p$Nc[401, 1]), sum(p$mark))
  expect_equal(as.numeric(hawkes_loglik(m, p)),
               rapi_reference_loglik(m, p$time, p$type, p$mark))
  # Replay the stream: two draws per event for the next time, then the mark.
  set.seed(3)
  u <- matrix(0, 400, 3)
  for (j in 1:400) u[j, ] <- c(rexp(1), runif(1), rexp(1))
  expect_identical(p$mark, u[, 3])
})

test_that("an impact function adds its matrix after each event", {
  m <- hawkes(mu = c(0.5, 0.3), alpha = matrix(0.1, 2, 2), beta = 2)
  seen <- NULL
  bump <- function(lambda_component_n, event) {
    seen <<- c(seen, event)
    matrix(c(0.05, 0, 0, 0.05), 2)
  }
  set.seed(8)
  p <- hsim(m, n = 50, impact = bump)
  expect_identical(as.numeric(seen), as.numeric(p$type))
  jump <- p$rambda_component[-1, ] - p$lambda_component[-1, ]
  expect_equal(jump[, "lambda11"], rep(0.1 + 0.05, 50) * (p$type == 1) + 0.05 * (p$type == 2))
})

test_that("the early stop of the routine becomes one hsim warning", {
  dead <- hawkes(mu = 1e-320, alpha = 0.5, beta = 1)
  expect_warning(p <- hsim(dead, n = 5),
                 "hsim: no further event can occur on this path; it stops after 0 events",
                 fixed = TRUE)
  expect_length(p$time, 0)
  expect_warning(hsim(dead, horizon = 10), "it stops after 0 events", fixed = TRUE)
})

test_that("hsim tells an early stop from the path, not from warning texts", {
  # a decaying initial excitation and a negligible baseline: 4 events, then none
  m <- hawkes(mu = 1e-320, alpha = 0, beta = 1, initial_state = 5)
  seen <- character(0)
  set.seed(5)
  p <- withCallingHandlers(
    hsim(m, n = 10, mark = function() {
      warning("Simulation stopped early: said by the mark function", call. = FALSE)
      1
    }),
    warning = function(w) {
      seen <<- c(seen, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_length(p$time, 4)
  expect_identical(seen, c(rep("Simulation stopped early: said by the mark function", 4),
                           "hsim: no further event can occur on this path; it stops after 4 events"))
})

test_that("an inadmissible state is reported alike wherever a horizon run is cut", {
  m <- hawkes(mu = 1, alpha = matrix(c(0.5, -0.1), 1, 2), beta = matrix(1, 1, 2),
              kernel_mapping = list(1:2))
  # The impact of the 1000th event (the last of hsim's first routine call
  # towards a horizon) leaves a state whose excitation can turn negative.
  breaking <- function(at) {
    k <- 0
    function(lambda_component_n, event) {
      k <<- k + 1
      out <- 0 * lambda_component_n
      if (k == at) out[1, 2] <- -100
      out
    }
  }
  msg <- paste("Simulation requires finite, nonnegative baselines and nonnegative, decreasing",
               "excitation; signed components must satisfy the decay-rate cumulative-sum condition",
               "(see ?hsim).")
  set.seed(1)
  expect_error(hsim(m, horizon = 1e6, impact = breaking(1000)), msg, fixed = TRUE)
  set.seed(1)
  expect_error(hsim(m, n = 3000, impact = breaking(1000)), msg, fixed = TRUE)
})

test_that("paths print, convert to data frames and plot", {
  set.seed(2)
  p <- hsim(equal_model(), n = 30)
  expect_output(print(p), "Hawkes path: 30 events on", fixed = TRUE)
  df <- as.data.frame(p)
  expect_identical(names(df), c("time", "type", "mark", "lambda1", "lambda2"))
  expect_identical(df$time, p$time)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(p))
  # A long path is drawn as bin averages, with the legend of a model's curve.
  grDevices::dev.control("enable")
  plot(hsim(equal_model(), n = 800), which = 1)
  drawn <- unlist(lapply(grDevices::recordPlot()[[1]], function(e) Filter(is.character, e[[2]])))
  expect_true("model" %in% drawn)
  expect_false("fitted" %in% drawn)
  # A component that can have no events has an intensity of 0 (up to the
  # smallest numbers), which an axis cannot divide: drawn without a warning.
  silent <- hawkes(mu = matrix(c(0, 0.66, 0, 1.3), 2), alpha = matrix(c(0.4, 0.9, 0, 0.1), 2),
                   beta = 1.2, baseline = piecewise(c(0, 75), period = 150))
  set.seed(39)
  expect_warning(plot(hsim(silent, horizon = 300)), NA)
  empty <- hsim(equal_model(), n = 0)
  expect_length(empty$time, 0)
  expect_identical(unname(empty$lambda), matrix(c(0.5, 0.3), 1))
})

test_that("hsim leaves the model untouched and rejects bad requests", {
  m <- equal_model()
  copy <- unserialize(serialize(m, NULL))
  set.seed(1)
  hsim(m, n = 20)
  expect_identical(m, copy)
  rapi_expect_errors(list(
    rapi_case(hsim(list(), n = 1), "'model' must be a model made by hawkes()"),
    rapi_case(hsim(m), "give 'n' (events) or 'horizon' (time)"),
    rapi_case(hsim(m, n = -1), "'n' must be a nonnegative whole number of events"),
    rapi_case(hsim(m, n = 1.5), "'n' must be a nonnegative whole number of events"),
    rapi_case(hsim(m, horizon = Inf), "'horizon' must be a nonnegative finite time"),
    rapi_case(hsim(m, n = 1, mark = 2), "'mark' must be a function of no arguments"),
    rapi_case(hsim(m, n = 1, impact = 2), "'impact' must be a function(lambda_component_n, event)"),
    rapi_case(hsim(rapi_model(), n = 1, mark = function() 1),
              "marks and impact functions need the kernels of each component to share one decay")
  ))
})

test_that("callback values that are not finite are reported where they return", {
  marked <- hawkes(mu = 0.8, alpha = 0.3, beta = 2, eta = 0.2)
  m <- hawkes(mu = c(0.5, 0.3), alpha = matrix(0.1, 2, 2), beta = 2,
              components = c("quake", "aftershock"))
  nth <- function(k, value, otherwise) {
    count <- 0
    function(...) {
      count <<- count + 1
      if (count == k) value else otherwise
    }
  }
  zero <- matrix(0, 2, 2)
  set.seed(1)
  rapi_expect_errors(list(
    rapi_case(hsim(marked, n = 10, mark = nth(4, NA_real_, 1)),
              "hsim: 'mark' returned NA at event 4; a mark must be one finite number"),
    rapi_case(hsim(hawkes(1, 0.3, 2), n = 10, mark = nth(2, Inf, 1)),
              "hsim: 'mark' returned Inf at event 2; a mark must be one finite number"),
    rapi_case(hsim(marked, n = 10, mark = function() TRUE),
              "hsim: 'mark' returned a vector of length 1 of type logical at event 1; a mark must be one finite number"),
    rapi_case(hsim(marked, n = 10, mark = function() c(1, 2)),
              "hsim: 'mark' returned a vector of length 2 of type double at event 1"),
    rapi_case(hsim(m, n = 10, impact = function(lambda_component_n, event) lambda_component_n * NA),
              "hsim: 'impact' returned a value with NA at event 1 (component "),
    rapi_case(hsim(m, n = 10, impact = nth(3, zero + c(0, Inf, 0, 0), zero)),
              "hsim: 'impact' returned a value with an infinite entry at event 3"),
    rapi_case(hsim(m, n = 10, impact = function(lambda_component_n, event) c(0, 0, 0, 0)),
              "hsim: 'impact' returned a vector of length 4 of type double at event 1"),
    rapi_case(hsim(m, n = 10, impact = function(lambda_component_n, event) matrix(0, 2, 3)),
              "hsim: 'impact' returned a 2 x 3 matrix of type double at event 1 (component ")
  ))
  # The component of the event is named.
  set.seed(1)
  p <- hsim(m, n = 1)
  set.seed(1)
  expect_error(hsim(m, n = 5, impact = function(lambda_component_n, event) zero * NA),
               sprintf("(component %s); an impact must be a finite numeric 2 x 2 matrix",
                       m$components[p$type]), fixed = TRUE)
})

test_that("requests that cannot fit in memory or be indexed stop before allocating", {
  m <- equal_model()
  rapi_expect_errors(list(
    rapi_case(hsim(m, n = 2^31 - 1), "'n' must be at most 2147483646"),
    rapi_case(hsim(m, horizon = 1e300),
              "hsim: the requested path holds about 1.2e+300 events, more than the 2147483646 a path can hold"),
    rapi_case(hsim(hawkes(1, 1.2, 1), horizon = 1e300),
              "hsim: the model is explosive (spectral radius of the branching matrix 1.2): about 1e+308 or more events are expected by the horizon 1e+300")
  ))
  old <- options(vortelle.memory_limit = 8e9)
  on.exit(options(old))
  # A path this long keeps no cell histories, and only what it keeps counts.
  expect_error(hsim(m, n = 2^31 - 2),
               "hsim: the requested path of about 2.15e+09 events needs about 378 GB of memory, more than the 8 GB available",
               fixed = TRUE)
  options(vortelle.memory_limit = 1e6)
  rapi_expect_errors(list(
    rapi_case(hsim(m, n = 1e5),
              "hsim: the requested path of about 1e+05 events needs about 30.4 MB of memory, more than the 1 MB available"),
    rapi_case(hsim(hawkes(1, 1.2, 1), horizon = 100),
              "hsim: the model is explosive (spectral radius of the branching matrix 1.2): about 1.46e+10 events are expected by the horizon 100, more than the 6940 a path can hold here; a horizon of at most about 27.3 would fit"),
    # Mark effects count at the mean mark; the mark function's draws leave
    # the random stream as it was.
    rapi_case(hsim(hawkes(1, 0.2, 1, eta = 0.5), horizon = 100, mark = function() rexp(1, 1 / 3)),
              "hsim: the model is explosive (spectral radius of the branching matrix 1.418)"),
    # Mean jumps of both signs grow as the same linear equations say: an
    # explosive model is refused at once (it used to run until memory ran out)
    rapi_case(hsim(hawkes(1, matrix(c(2, -0.5), 1), matrix(c(1, 3), 1),
                          kernel_mapping = list(1:2)), horizon = 100),
              "hsim: the model is explosive (spectral radius of the branching matrix 1.833): about 4.98e+33 events are expected by the horizon 100, more than the 5680 a path can hold here"),
    # and a long path of a stable one is checked as it grows.
    rapi_case(hsim(hawkes(100, matrix(c(0.5, -0.125), 1), matrix(c(1, 3), 1),
                          kernel_mapping = list(1:2)), horizon = 100),
              "hsim: the growing path of about 7000 events needs about 1.23 MB of memory")
  ))
  expect_length(hsim(m, n = 100)$time, 100)
  # Both refusals are classed; a model with mark effects is judged at its
  # mean mark at once (it used to run for minutes and gigabytes).
  expect_error(hsim(hawkes(0.5, 1.5, 1, eta = 0.1), horizon = 60, mark = function() 1),
               class = "vortelle_explosive")
  expect_error(hsim(m, n = 1e5), class = "vortelle_too_large")
  # So is a model with a piecewise baseline, simulated piece by piece.
  expect_error(hsim(hawkes(c(0.5, 1), 1.5, 1, baseline = piecewise(c(0, 5), period = 10)),
                    horizon = 60), class = "vortelle_explosive")
  # The draws that estimate the mean mark leave the path's random stream as it was.
  marked <- hawkes(0.5, 0.3, 1, eta = 0.1)
  set.seed(3)
  a <- hsim(marked, horizon = 30, mark = function() rexp(1))
  set.seed(3)
  b <- hsim(marked, n = length(a$time), mark = function() rexp(1))
  expect_identical(b$time, a$time)
  expect_identical(b$mark, a$mark)
})

test_that("zero baselines simulate: components driven by excitation alone", {
  # All baselines zero: the events of the initial excitation, then nothing.
  quiet <- hawkes(mu = c(0, 0), alpha = matrix(c(0.3, 0.1, 0.2, 0.25), 2), beta = 2,
                  initial_state = matrix(1, 2, 2))
  set.seed(1)
  expect_warning(p <- hsim(quiet, n = 50), "no further event can occur on this path; it stops after")
  expect_lt(length(p$time), 50)
  expect_lt(max(p$time), 1e3)
  expect_identical(hsim(quiet, horizon = 1e6)$horizon, 1e6)
  # A component never excited keeps its zero baseline in the path's intensities.
  never <- hawkes(mu = c(0.6, 0), alpha = matrix(c(0.3, 0, 0.1, 0), 2), beta = 2)
  set.seed(3)
  lone <- hsim(never, n = 20)
  expect_identical(as.data.frame(lone)$lambda2, rep(0, 20))
  expect_identical(unname(lone$rambda[, 2]), rep(0, 21))
  ahead <- simulate(fake_fit(never, list(window_sequence(list(time = lone$time, type = lone$type,
                                                              mark = lone$mark)))),
                    horizon = 20, seed = 1)[[1]]
  expect_identical(as.data.frame(ahead)$lambda2, rep(0, length(ahead$time)))
  # One silent component among thinned ones: mean counts match the exact expectation.
  m <- hawkes(mu = c(0.6, 0), alpha = matrix(c(0.3, 0.4, 0.1, 0.2), 2),
              beta = matrix(c(1, 2, 3, 1.5), 2))
  set.seed(2)
  counts <- vapply(1:400, function(k) tabulate(hsim(m, horizon = 10)$type, 2), numeric(2))
  expected <- vortelle:::expectation_path(m, m$initial_state, 1, 10)$counts[1, ]
  se <- apply(counts, 1, sd) / sqrt(400)
  expect_true(all(abs(rowMeans(counts) - expected) < 4 * se))
})

test_that("a mark function of the component draws each event's mark from its own law", {
  m <- hawkes(mu = c(0.5, 0.4), alpha = matrix(c(0.3, 0.1, 0.2, 0.25), 2), beta = 1.5,
              eta = matrix(c(0.1, -0.02, 0.05, 0.08), 2))
  own <- function(component) c(0.5, 3)[component] * runif(1, 0.9, 1.1)
  impact <- function(lambda_component_n, event) matrix(0.01 * event, 2, 2)
  set.seed(7)
  p <- hsim(m, n = 40, mark = own, impact = impact)
  expect_true(all(p$mark[p$type == 1] < 0.6) && all(p$mark[p$type == 2] > 2.6))
  # The intensities before each event follow the drawn marks' jumps, and the
  # impact function's, as in the plain-R definition.
  before <- t(vapply(seq_along(p$time), function(j) {
    S <- 0 * m$alpha
    for (k in seq_len(j - 1L)) {
      J <- definition_jump(m, p$type[k], p$mark[k]) + 0.01 * p$type[k]
      S <- S + J * exp(-m$beta * (p$time[j] - p$time[k]))
    }
    m$mu + rowSums(S)
  }, numeric(2)))
  expect_equal(unname(p$lambda[-1L, ]), before, tolerance = 1e-10)
  expect_equal(unname(p$Nc[41L, ]), vapply(1:2, function(i) sum(p$mark[p$type == i]), 0))
})

test_that("a limit on the address space counts as the memory available", {
  # Under ulimit -v an explosive path was refused only by R's own "cannot
  # allocate" (found by the API fuzzer); the limit now bounds the guard.
  skip_on_os(c("windows", "mac", "solaris"))
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  code <- "cat(vortelle:::available_memory() < 2.1e9)"
  out <- suppressWarnings(system2("bash", c("-c", shQuote(sprintf(
    "ulimit -v 2000000; R_LIBS=%s %s --vanilla -e %s", shQuote(libs),
    shQuote(file.path(R.home("bin"), "Rscript")), shQuote(code)))), stdout = TRUE, stderr = FALSE))
  expect_identical(out[length(out)], "TRUE")
})
