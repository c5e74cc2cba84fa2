# Event data as users have them: columns by exact name, factor and
# character types, POSIXct and difftime times, ties.

two <- function(components = NULL) {
  hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2), beta = 1.5,
         components = components)
}

test_that("columns are matched by exact name, and the error names what was found", {
  marked <- hawkes(mu = 0.5, alpha = 0.3, beta = 1, eta = 0.1)
  rapi_expect_errors(list(
    # `$` would take 'market' as the marks of a model with mark effects.
    rapi_case(hawkes_loglik(marked, data.frame(time = c(1, 2), type = 1, market = c(2, 3))),
              "event data need column 'mark'; found 'time', 'type', 'market' (columns are matched exactly: 'time', 'type', 'mark')"),
    rapi_case(hawkes_loglik(two(), data.frame(timestamp = 1:3, type_id = c(1, 2, 1))),
              "event data need columns 'time', 'type'; found 'timestamp', 'type_id'"),
    rapi_case(hawkes_loglik(two(), list(list(times = 1, type = 1))),
              "sequence 1: each sequence must be a data frame"),
    rapi_case(hawkes_loglik(two(), data.frame(time = 1:2, type = 1), type = c(2, 2)),
              "'type' and 'mark' must not be given with a data frame, list or path: its columns hold them"),
    rapi_case(hawkes_loglik(marked, data.frame(time = 1:2, mark = 1), mark = c(5, 5)),
              "'type' and 'mark' must not be given with a data frame, list or path")
  ))
  # Other columns are ignored; the exact ones are read.
  d <- data.frame(time = c(0.5, 1, 2.5), type = c(2, 1, 1), mark = c(2, 1, 3),
                  market = c(9, 9, 9), timestamp = 1:3)
  m <- hawkes(mu = c(0.5, 0.3), alpha = diag(2) * 0.3, beta = 1, eta = diag(2) * 0.1)
  expect_equal(as.numeric(hawkes_loglik(m, d)),
               rapi_reference_loglik(m, d$time, d$type, d$mark))
})

test_that("factor and character types name the components", {
  time <- c(0.4, 1.1, 1.5, 2.6, 4)
  num <- c(2, 1, 1, 2, 1)
  by_number <- as.numeric(hawkes_loglik(two(), time, num))
  named <- two(c("quake", "aftershock"))
  # Levels in order for a model with the default names; names for a named one,
  # whatever the level order.
  expect_equal(as.numeric(hawkes_loglik(two(), time, factor(c("b", "a", "a", "b", "a")))),
               by_number)
  expect_equal(as.numeric(hawkes_loglik(named, time,
                                        c("aftershock", "quake", "quake", "aftershock", "quake"))),
               by_number)
  expect_equal(as.numeric(hawkes_loglik(named, time, factor(c("quake", "aftershock")[num],
                                                            levels = c("aftershock", "quake")))),
               by_number)
  rapi_expect_errors(list(
    rapi_case(hawkes_loglik(named, time, c("quake", "tremor", "quake", "tremor", "slip")),
              "event types 'slip', 'tremor' are not among the model's components ('quake', 'aftershock')"),
    rapi_case(hawkes_loglik(two(), time, c("a", "b", "c", "a", "b")),
              "event types have 3 levels but the model has 2 components"),
    rapi_case(hawkes_loglik(two(), time, c("a", NA, "a", "b", "b")), "event types must not be NA"),
    rapi_case(hawkes_loglik(two(), time, as.list(num)),
              "event types must be component numbers, a factor or a character vector"),
    rapi_case(hawkes(1, 1, 1, components = c("a", "b")),
              "'components' must be 1 distinct, nonempty names (one per component)"),
    rapi_case(hawkes(c(1, 1), diag(2), 1, components = c("a", "a")),
              "'components' must be 2 distinct, nonempty names (one per component)")
  ))
})

test_that("component names reach parameters, fits, histories, paths and print", {
  named <- two(c("quake", "aftershock"))
  expect_identical(names(vortelle:::model_parameters(named))[c(1, 5, 8)],
                   c("mu[quake]", "alpha[quake,aftershock]", "beta[aftershock,quake]"))
  set.seed(4)
  p <- hsim(named, n = 300)
  expect_identical(colnames(p$lambda), c("lambda[quake]", "lambda[aftershock]"))
  expect_identical(colnames(p$N), c("N[quake]", "N[aftershock]"))
  expect_output(print(p), "quake aftershock", fixed = TRUE)
  expect_output(print(named), "components: quake, aftershock", fixed = TRUE)
  d <- as.data.frame(p)
  expect_identical(levels(d$type), c("quake", "aftershock"))
  expect_identical(as.integer(d$type), p$type)
  # A fit of a default-named model takes the names from the data's levels.
  fit <- hawkes_fit(two(), d, fixed = "beta")
  expect_identical(names(coef(fit))[5], "alpha[quake,aftershock]")
  expect_identical(fit$model$components, c("quake", "aftershock"))
  expect_equal(unname(coef(fit)), unname(coef(hawkes_fit(two(), p$time, p$type, fixed = "beta"))))
  ll <- hawkes_loglik(named, d, infer = TRUE)
  expect_identical(colnames(attr(ll, "lambda_component"))[2], "lambda[quake,aftershock]")
  # Kernel columns that are not the components keep their numbers.
  sumexp <- hawkes(1, c(0.3, 0.2), c(1, 10), kernel_mapping = list(1:2), components = "x")
  expect_identical(names(vortelle:::model_parameters(sumexp))[2:3], c("alpha[x,1]", "alpha[x,2]"))
})

test_that("POSIXct and difftime times are read in the stated unit", {
  time <- c(0, 0.5, 1.75, 2, 4.5)      # minutes after the first event
  type <- c(1, 2, 2, 1, 1)
  ref <- as.numeric(hawkes_loglik(two(), time, type))
  t0 <- as.POSIXct("2024-03-01 09:30:00", tz = "UTC")
  clock <- t0 + time * 60
  expect_equal(as.numeric(hawkes_loglik(two(), clock, type, time_unit = "mins")), ref)
  expect_equal(as.numeric(hawkes_loglik(two(), data.frame(time = clock, type = type),
                                        time_unit = "minutes")), ref)
  # POSIXct defaults to seconds; difftime to its own unit.
  expect_equal(as.numeric(hawkes_loglik(two(), clock, type)),
               as.numeric(hawkes_loglik(two(), time * 60, type)))
  hours <- as.difftime(time / 60, units = "hours")
  expect_equal(as.numeric(hawkes_loglik(two(), hours, type, time_unit = "mins")), ref)
  expect_equal(as.numeric(hawkes_loglik(two(), hours, type)),
               as.numeric(hawkes_loglik(two(), time / 60, type)))
  fit <- hawkes_fit(two(), clock, type, fixed = c("beta", "alpha"), time_unit = "mins")
  expect_identical(attr(fit$sequences, "time_unit"), "mins")
  expect_output(print(fit), "times in mins; rates are per min", fixed = TRUE)
  map <- function(theta) hawkes(mu = exp(theta[c("a", "b")]), alpha = two()$alpha, beta = 1.5)
  start <- c(a = -1, b = -1)
  expect_equal(coef(hawkes_fit(map, clock, type, theta = start, time_unit = "mins")),
               coef(hawkes_fit(map, time, type, theta = start)))
  expect_error(hawkes_loglik(two(), clock, type, time_unit = "fortnights"),
               "'time_unit' must be one of \"secs\", \"mins\", \"hours\", \"days\", \"weeks\"",
               fixed = TRUE)
})

test_that("tied events each count the earlier events at the same time", {
  m <- two()
  time <- c(1, 1, 1, 2.5, 2.5, 3)
  type <- c(1, 2, 1, 2, 2, 1)
  expect_equal(as.numeric(hawkes_loglik(m, time, type)), rapi_reference_loglik(m, time, type))
})

test_that("a negative intensity at an event gives NaN with a warning saying why", {
  signed <- hawkes(mu = 1, alpha = -0.9, beta = 0.5)
  expect_warning(ll <- hawkes_loglik(signed, c(1, 1.001, 1.002, 1.003)),
                 "the log-likelihood is NaN: the intensity of an event's component is negative",
                 fixed = TRUE)
  expect_true(is.nan(as.numeric(ll)))
  expect_silent(hawkes_loglik(signed, c(1, 5)))
})

test_that("inter-arrival times from shifted copies equal the plain differences", {
  set.seed(2)
  for (time in list(numeric(0), 3, c(0, 0, 1.5, 1.5), cumsum(rexp(1000)), 1e9 + cumsum(runif(50))))
    expect_identical(vortelle:::inter_arrival_times(time), c(0, diff(c(0, time))))
})

test_that("catalogues read as they leave a catalogue program", {
  named <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2), beta = 1.5,
                  components = c("quake", "aftershock"))
  time <- c(0.5, 1, 1.75, 2, 4.5)
  kinds <- c("quake", "aftershock", "aftershock", "quake", "quake")
  ref <- as.numeric(hawkes_loglik(named, time, kinds))
  # Unused factor levels are not event types.
  for (levels in list(c("quake", "aftershock", "tremor"), c("tremor", "quake", "aftershock")))
    expect_equal(as.numeric(hawkes_loglik(named, time, factor(kinds, levels = levels))), ref,
                 info = paste(levels, collapse = " "))
  plain <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2), beta = 1.5)
  fit <- hawkes_fit(plain, time, factor(kinds, levels = c("quake", "aftershock", "tremor")),
                    fixed = c("alpha", "beta"))
  expect_identical(fit$model$components, c("quake", "aftershock"))
  # K = 2 with the times and types by position; names from a path's model.
  set.seed(6)
  path <- hsim(named, n = 60)
  quiet <- function(expr) suppressWarnings(expr)  # standard errors are not the point here
  by_position <- quiet(hawkes_fit(path$time, path$type, K = 2))
  expect_identical(coef(by_position), coef(quiet(hawkes_fit(path$time, type = path$type, K = 2))))
  expect_identical(quiet(hawkes_fit(path, K = 2))$model$components, c("quake", "aftershock"))
  map <- function(theta) list(mu = exp(theta[1:2]), alpha = named$alpha, beta = 1.5,
                              components = c("quake", "aftershock"))
  expect_identical(hawkes_fit(map, path, theta = c(a = -1, b = -1))$model$components,
                   c("quake", "aftershock"))
  # The gradient reads date-times in the unit given, as its siblings do.
  t0 <- as.POSIXct("2024-03-01 09:30:00", tz = "UTC")
  g <- function(theta) hawkes(mu = exp(theta), alpha = 0.4, beta = 1.2)
  expect_equal(hawkes_gradient(c(m = log(0.5)), g, t0 + time * 60, time_unit = "mins"),
               hawkes_gradient(c(m = log(0.5)), g, time - 0.5), tolerance = 1e-10)
})
