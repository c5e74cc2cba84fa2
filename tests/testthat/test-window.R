# Observation windows [start, end]: value, score and parameter gradient
# against the brute-force likelihood of the whole window.

window_cases <- function() {
  set.seed(41)
  m1 <- hawkes(mu = 0.6, alpha = 0.5, beta = 1.4, eta = 0.2)
  t1 <- 2 + cumsum(rexp(30, 1.5))
  m3 <- window_model_k3()
  t3 <- 5 + cumsum(rexp(40, 2))
  list(list(model = m1, time = t1, type = rep(1L, 30), mark = runif(30, 0.5, 2),
            start = 1.5, end = max(t1) + 3.7),
       list(model = m3, time = t3, type = sample.int(3, 40, TRUE), mark = runif(40, 0.5, 2),
            start = 4, end = max(t3) + 1.2))
}

test_that("value and score cover the window up to its end", {
  for (case in window_cases()) {
    m <- case$model
    ll <- hawkes_loglik(m, case$time, case$type, case$mark, start = case$start, end = case$end,
                        score = TRUE)
    expect_equal(as.numeric(ll), window_reference(m, case$time, case$type, case$mark, case$start,
                                                  case$end), tolerance = 1e-12)
    f <- function(par) {
      window_reference(vortelle:::set_model_parameters(m, par), case$time, case$type, case$mark,
                       case$start, case$end)
    }
    s <- attr(ll, "score")
    expect_equal(c(s$mu, s$alpha, s$beta, s$eta),
                 numDeriv::grad(f, vortelle:::model_parameters(m)), tolerance = 1e-7)
    # the window ending at the last event is the routine's plain evaluation
    expect_equal(as.numeric(hawkes_loglik(m, case$time, case$type, case$mark, start = case$start)),
                 window_reference(m, case$time, case$type, case$mark, case$start), tolerance = 1e-12)
  }
})

test_that("the closed-form tail agrees with closing the window by an extra row", {
  # decays so small that the tail's slope needs its series, and events so far
  # back that their excitation underflows, beside the general model
  set.seed(43)
  time <- c(cumsum(rexp(20, 0.01)), 3000 + cumsum(rexp(30, 2)))
  cases <- list(
    list(model = hawkes(mu = 0.2, alpha = 1e-9, beta = 1e-7), type = rep(1L, 50), tail = 40),
    list(model = hawkes(mu = 0.2, alpha = 3, beta = 6), type = rep(1L, 50), tail = 0.3),
    list(model = window_model_k3(), type = rep(1:3, length.out = 50), tail = 1.2))
  for (case in cases) {
    m <- case$model
    seq <- vortelle:::as_sequences(data.frame(time = time, type = case$type,
                                              mark = runif(50, 0.5, 2)), m,
                                   end = max(time) + case$tail)[[1L]]
    tail <- vortelle:::window_tail(seq)
    fast <- vortelle:::call_tail(seq, m, tail, score = TRUE)
    slow <- vortelle:::call_closed(seq, m, tail, FALSE, TRUE, NULL, NULL)
    expect_equal(fast$loglikelihood, slow$loglikelihood, tolerance = 1e-12)
    for (part in names(slow$score)) expect_equal(fast$score[[part]], slow$score[[part]],
                                                 tolerance = 1e-10, info = part)
  }
})

test_that("the parameter gradient covers the window up to its end", {
  case <- window_cases()[[2]]
  map <- function(theta) {
    m <- case$model
    m$alpha <- m$alpha * exp(theta[["a"]])
    list(mu = m$mu * c(1, exp(theta[["b"]]), 1), alpha = m$alpha, beta = m$beta * exp(theta[["c"]]),
         eta = m$eta, initial_state = m$initial_state, kernel_mapping = m$kernel_mapping)
  }
  theta <- c(a = 0.1, b = -0.2, c = 0.3)
  data <- data.frame(time = case$time, type = case$type, mark = case$mark)
  g <- hawkes_gradient(theta, map, data, start = case$start, end = case$end)
  f <- function(th) {
    window_reference(do.call(hawkes, map(th)), case$time, case$type, case$mark, case$start, case$end)
  }
  expect_equal(attr(g, "loglik"), f(theta), tolerance = 1e-12)
  expect_equal(as.numeric(g), numDeriv::grad(f, theta), tolerance = 1e-7)
})

test_that("a path's window ends at its horizon, and histories keep the real events", {
  m <- window_model_k3()
  m$eta <- NULL
  set.seed(42)
  p <- hsim(m, horizon = 50)
  expect_equal(as.numeric(hawkes_loglik(m, p)), window_reference(m, p$time, p$type, end = 50),
               tolerance = 1e-12)
  # the same horizon given by hand, or kept as the data's own end
  expect_identical(hawkes_loglik(m, p$time, p$type, end = 50), hawkes_loglik(m, p))
  expect_identical(hawkes_loglik(m, list(time = p$time, type = p$type, end = 50)),
                   hawkes_loglik(m, p))
  expect_identical(hawkes_loglik(m, structure(data.frame(time = p$time, type = p$type), end = 50)),
                   hawkes_loglik(m, p))
  closed <- hawkes_loglik(m, p, infer = TRUE)
  open <- hawkes_loglik(m, p$time, p$type, infer = TRUE)
  for (what in c("lambda", "lambda_component", "rambda", "rambda_component", "residuals"))
    expect_identical(attr(closed, what), attr(open, what), info = what)
  # no events at all: only the compensator of the baseline and initial state
  expect_equal(as.numeric(hawkes_loglik(m, numeric(0), integer(0), end = 3)),
               window_reference(m, numeric(0), integer(0), end = 3), tolerance = 1e-14)
})

test_that("several sequences take one window each, and a late origin works", {
  m <- window_model_k3()
  set.seed(43)
  a <- hsim(m, n = 30)
  b <- hsim(m, n = 20)
  ends <- c(max(a$time) + 1, max(b$time) + 2)
  both <- hawkes_loglik(m, list(a, b), end = ends, score = TRUE)
  one <- function(p, e) hawkes_loglik(m, p$time, p$type, end = e, score = TRUE)
  expect_equal(as.numeric(both), as.numeric(one(a, ends[1])) + as.numeric(one(b, ends[2])))
  # absolute times far from zero with their own start
  origin <- 1e9
  far <- hawkes_loglik(m, origin + a$time, a$type, start = origin, end = origin + ends[1])
  expect_equal(as.numeric(far), as.numeric(one(a, ends[1])), tolerance = 1e-6)
})

test_that("windows that do not hold the events are errors naming the sequence", {
  m <- hawkes(1, 0.5, 2)
  rapi_expect_errors(list(
    rapi_case(hawkes_loglik(m, c(1, 2), end = 1.5), "the window end 1.5 is before the last event at 2"),
    rapi_case(hawkes_loglik(m, c(1, 2), start = 1.5), "events before the window start 1.5 (the first at 1)"),
    rapi_case(hawkes_loglik(m, list(list(time = 1), list(time = c(1, 3))), end = c(2, 2)),
              "sequence 2: the window end 2 is before the last event at 3"),
    rapi_case(hawkes_loglik(m, list(list(time = 1), list(time = 3)), end = c(4, 5, 6)),
              "'end' must be one finite time or one per sequence (2)"),
    rapi_case(hawkes_loglik(m, 1, end = NA), "'end' must be a single finite time"),
    rapi_case(hawkes_loglik(m, list(time = 1, end = "x")), "the sequence's own 'end' must be a single finite time"),
    rapi_case(hawkes_fit(m, c(1, 2), end = 1), "the window end 1 is before the last event at 2"),
    rapi_case(hawkes_gradient(c(a = 1), function(th) m, c(1, 2), end = 1),
              "the window end 1 is before the last event at 2"),
    rapi_case(hawkes_loglik(m, c(1, 2), end = 3, impact = function(n) matrix(0)),
              "a window that ends after the last event is not available with an impact function"),
    rapi_case(hawkes_loglik(m, c(1, 2), end = 3, baseline = matrix(1, 1, 3)),
              "the baseline path must have 4 columns (the start, one per event and one for the time after the last event, up to the window end)")
  ))
})

test_that("an observed baseline covers the stretch after the last event", {
  m <- window_model_k3()
  set.seed(44)
  p <- hsim(hawkes(mu = m$mu, alpha = m$alpha, beta = m$beta, kernel_mapping = m$kernel_mapping),
            n = 25)
  rows <- 27  # the start, 25 events, and the time after the last event
  tail <- 1.5
  # the baseline doubles after the last event: the compensator grows by mu * tail
  step <- function(n) matrix(m$mu * (1 + (n == rows)), ncol = 1)
  expected <- window_reference(m, p$time, p$type, p$mark, end = max(p$time) + tail) -
    sum(m$mu) * tail
  by_function <- hawkes_loglik(m, p$time, p$type, p$mark, end = max(p$time) + tail, baseline = step)
  expect_equal(as.numeric(by_function), expected, tolerance = 1e-12)
  path <- vapply(seq_len(rows), function(n) step(n)[, 1], numeric(3))
  by_matrix <- hawkes_loglik(m, p$time, p$type, p$mark, end = max(p$time) + tail, baseline = path,
                             infer = TRUE)
  expect_equal(as.numeric(by_matrix), expected, tolerance = 1e-12)
  expect_identical(dim(attr(by_matrix, "lambda")), c(26L, 3L))
})

test_that("fits maximise the likelihood of the whole window", {
  m <- hawkes(mu = 0.5, alpha = 0.4, beta = 1.5)
  set.seed(45)
  p <- hsim(m, horizon = 400)
  fit <- hawkes_fit(m, p)
  expect_identical(c(fit$sequences[[1]]$start, fit$sequences[[1]]$end), c(0, 400))
  expect_equal(fit$loglik, as.numeric(hawkes_loglik(fit$model, p)))
  s <- attr(hawkes_loglik(fit$model, p, score = TRUE), "score")
  expect_lt(max(abs(c(s$mu, s$alpha, s$beta))), 1e-2)
  # through a map, the same window and the same optimum
  map <- function(theta) hawkes(mu = theta[["mu"]], alpha = theta[["a"]], beta = theta[["b"]])
  mapped <- hawkes_fit(map, p, theta = c(mu = 0.5, a = 0.4, b = 1.5), lower = c(mu = 0, a = 0, b = 0.01))
  expect_equal(unname(coef(mapped)), unname(coef(fit)), tolerance = 1e-5)
})

test_that("date-time windows are read on the clock of date-time events", {
  m <- hawkes(0.5, 0.4, 1.2)
  t0 <- as.POSIXct("2024-03-01 09:30:00", tz = "UTC")
  clock <- t0 + c(0, 0.5, 1.75, 2, 4.5) * 60
  ref <- window_reference(m, c(0, 0.5, 1.75, 2, 4.5), rep(1, 5), start = -2, end = 8)
  expect_equal(ref, -8.8559, tolerance = 1e-4)
  forms <- list(
    arguments = hawkes_loglik(m, clock, time_unit = "mins", start = t0 - 120, end = t0 + 480),
    POSIXlt = hawkes_loglik(m, as.POSIXlt(clock), time_unit = "mins",
                            start = as.POSIXlt(t0 - 120), end = as.POSIXlt(t0 + 480)),
    attributes = hawkes_loglik(m, structure(data.frame(time = clock), start = t0 - 120,
                                            end = t0 + 480, time_unit = "mins")),
    elements = hawkes_loglik(m, list(list(time = clock, start = t0 - 120, end = t0 + 480),
                                     list(time = clock, start = t0 - 120, end = t0 + 480)),
                             time_unit = "mins") / 2,
    seconds = hawkes_loglik(hawkes(0.5 / 60, 0.4 / 60, 1.2 / 60), clock, start = t0 - 120,
                            end = t0 + 480) + 5 * log(60))
  for (f in names(forms)) expect_equal(as.numeric(forms[[f]]), ref, tolerance = 1e-12, info = f)
  # The window start is the clock's origin: a fit's times are measured from it.
  fit <- hawkes_fit(m, clock, time_unit = "mins", start = t0 - 120, end = t0 + 480,
                    fixed = c("alpha", "beta"))
  expect_equal(fit$sequences[[1]]$time, c(2, 2.5, 3.75, 4, 6.5), tolerance = 1e-12)
  expect_equal(c(fit$sequences[[1]]$start, fit$sequences[[1]]$end), c(0, 10))
  # An empty session is measured from its open.
  empty <- as.POSIXct(character(0), tz = "UTC")
  expect_equal(as.numeric(hawkes_loglik(m, empty, time_unit = "mins", start = t0, end = t0 + 480)),
               -0.5 * 8)
})

test_that("window bounds that cannot be read say what was wrong", {
  m <- hawkes(0.5, 0.4, 1.2)
  t0 <- as.POSIXct("2024-03-01 09:30:00", tz = "UTC")
  clock <- t0 + c(0, 30, 105)
  two <- list(list(time = clock), list(time = clock + 600))
  rapi_expect_errors(list(
    rapi_case(hawkes_loglik(m, clock, end = as.numeric(t0 + 480)),
              "'end' must be a date-time (POSIXct) like the event times, e.g. as.POSIXct(\"2024-03-01 16:00\", tz = \"UTC\"); not a number"),
    rapi_case(hawkes_loglik(m, clock, start = as.difftime(-2, units = "mins")),
              "'start' must be a date-time (POSIXct) like the event times, e.g. as.POSIXct(\"2024-03-01 16:00\", tz = \"UTC\"); not a difftime"),
    rapi_case(hawkes_loglik(m, two, end = c(t0 + 480, NA)),
              "'end' must be finite times, one or one per sequence (value 2 is NA)"),
    rapi_case(hawkes_loglik(m, two, end = c("16:00", "16:00")),
              "'end' must be a number, a date-time (POSIXct) or a difftime (one, or one per sequence), not an object of class 'character'"),
    rapi_case(hawkes_loglik(m, c(1, 2), end = t0),
              "'end' is a date-time but the event times are not"),
    rapi_case(hawkes_loglik(m, as.POSIXct(character(0), tz = "UTC"), end = t0),
              "'end' needs a window 'start' too: the sequence has no event to measure it from"),
    rapi_case(hawkes_loglik(m, clock, start = t0 + 60),
              "events before the window start 2024-03-01 09:31:00 UTC (the first at 2024-03-01 09:30:00 UTC)")
  ))
})
