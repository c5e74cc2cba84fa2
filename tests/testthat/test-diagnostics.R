test_that("residuals per component are compensator increments from the window start", {
  model <- diag_model()
  ev <- diag_events(60, 1, start = 2)
  end <- max(ev$time) + 1.7
  fit <- fake_fit(model, list(window_sequence(ev, start = 2, end = end)))
  r <- residuals(fit)
  expect_named(r, c("1", "2"))
  ref <- definition_residuals(model, ev, 2)
  expect_equal(unname(r[1:2]), ref, tolerance = 1e-12)
  total <- definition_compensator(model, ev, 2, end)
  last <- vapply(1:2, function(i) max(ev$time[ev$type == i]), 0)
  censored <- total - vapply(1:2, function(i) definition_compensator(model, ev, 2, last[i])[i], 0)
  expect_equal(unname(attr(r, "censored")), censored, tolerance = 1e-12)

  pooled <- residuals(fit, type = "pooled")
  expect_equal(as.numeric(pooled), unlist(ref), tolerance = 1e-12)
  expect_identical(attr(pooled, "component"), rep(1:2, lengths(ref)))

  g <- gof(fit)
  expect_identical(g$events, tabulate(ev$type, 2))
  expect_equal(g$expected, total, tolerance = 1e-12)
  ks <- suppressWarnings(stats::ks.test(ref[[2]], "pexp"))
  expect_equal(g$ks_statistic[2], unname(ks$statistic))
  expect_equal(g$ks_p[2], ks$p.value)
  expect_equal(g$ljung_box_p[1], stats::Box.test(ref[[1]], lag = min(10, length(ref[[1]]) %/% 5),
                                                 type = "Ljung-Box")$p.value)
  expect_output(print(g), "ljung_box_p", fixed = TRUE)
})

test_that("several windows are pooled per component; a silent component has no residuals", {
  model <- diag_model()
  a <- diag_events(25, 2)
  b <- diag_events(15, 3)
  b$type[] <- 1L
  fit <- fake_fit(model, list(window_sequence(a, end = max(a$time) + 1),
                              window_sequence(b, start = 0, end = 30)))
  r <- residuals(fit)
  ra <- definition_residuals(model, a, 0)
  rb <- definition_residuals(model, b, 0)
  expect_equal(r[[1]], c(ra[[1]], rb[[1]]), tolerance = 1e-12)
  expect_equal(r[[2]], ra[[2]], tolerance = 1e-12)
  # The second window has no event of component 2: its whole compensator is censored.
  expect_equal(attr(r, "censored")[[2]] - (definition_compensator(model, a, 0, max(a$time) + 1)[2] -
                 definition_compensator(model, a, 0, max(a$time[a$type == 2]))[2]),
               definition_compensator(model, b, 0, 30)[2], tolerance = 1e-12)
  g <- gof(fake_fit(model, list(window_sequence(b, end = 30))))
  expect_identical(g$events, c(15L, 0L))
  expect_true(is.na(g$ks_p[2]) && is.na(g$ljung_box_p[2]))
})

test_that("the plots draw the fitted intensity and compensator exactly", {
  model <- diag_model()
  ev <- diag_events(40, 4, start = 1)
  end <- max(ev$time) + 2
  fit <- fake_fit(model, list(window_sequence(ev, start = 1, end = end)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- plot(fit, which = "intensity", points = 50)
  expect_equal(range(drawn$time), c(1, end))
  picks <- c(1, 7, 20, 50)
  ref <- vapply(drawn$time[picks], function(t) definition_intensity(model, ev, 1, t), numeric(2))
  expect_equal(drawn$intensity[picks, ], t(ref), tolerance = 1e-12)

  comp <- plot(fit, which = "compensator")
  own <- ev$time[ev$type == 2]
  expect_equal(comp[["2"]]$compensator[2:4],
               vapply(own[1:3], function(t) definition_compensator(model, ev, 1, t)[2], 0),
               tolerance = 1e-12)
  expect_equal(comp[["2"]]$events, c(0, seq_along(own), length(own)))

  p <- plot(fit)
  expect_equal(unname(p), gof(fit)$ks_p)
  # A title or labels of the caller's own replace ours.
  expect_silent(plot(fit, main = "my fit", xlab = "theory", pch = 20))
  expect_silent(plot(fit, which = "intensity", main = "my fit", points = 20))
  expect_error(plot(fit, components = 3), "'components' must be component numbers in 1..2",
               fixed = TRUE)
  expect_error(plot(fit, which = "intensity", sequence = 2),
               "'sequence' must be a sequence number in 1..1", fixed = TRUE)
  expect_error(gof(model), "'fit' must be a fit made by hawkes_fit()", fixed = TRUE)
})

test_that("intensity plots are exact at any zoom and respect the caller's layout", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  # Fast decays against a coarse grid: the drawn curve holds the exact values
  # just after each jump and decays within each gap.
  model <- hawkes(mu = c(0.2, 0.1), alpha = matrix(c(20, 5, 4, 15), 2), beta = 42)
  ev <- list(time = c(3, 3.02, 40, 41.5, 90), type = c(1, 1, 2, 1, 2), mark = rep(1, 5))
  fit <- fake_fit(model, list(window_sequence(ev, end = 100)))
  curve <- vortelle:::draw_intensity(model, vortelle:::replay_window(model, fit$sequences[[1]]), 1,
                                     c(0, 100), 50, list(clock = "numeric"),
                                     list(type = "l", col = 1), list())
  ref <- vapply(curve$t, function(t) definition_intensity(model, ev, 0, t + 1e-12)[1], 0)
  jumps <- c(FALSE, diff(curve$t) == 0)    # after a jump, the value just after it
  expect_equal(curve$y[jumps], ref[jumps], tolerance = 1e-8)
  within <- curve$t > 3.02 & curve$t < 3.2 & !jumps
  expect_gte(sum(within), 5)                # points inside the first fast decay
  expect_equal(curve$y[within], ref[within], tolerance = 1e-8)
  # xlim zooms in; the range follows the part shown; no warnings.
  expect_silent(plot(fit, which = "intensity", xlim = c(39, 42), points = 20))
  expect_equal(graphics::par("usr")[2] - graphics::par("usr")[1], 3 * 1.08, tolerance = 1e-8)
  # The caller's layout: two fits side by side are two panels of one page.
  graphics::par(mfrow = c(1, 2))
  plot(fit, components = 1)
  expect_identical(graphics::par("mfg")[1:2], c(1L, 1L))
  plot(fit, which = "compensator", components = 2)
  expect_identical(graphics::par("mfg")[1:2], c(1L, 2L))
  graphics::par(mfrow = c(1, 1))
  # An empty sequence draws its baseline without warnings.
  empty <- fake_fit(model, list(window_sequence(ev), window_sequence(list(time = numeric(0),
                                type = integer(0), mark = numeric(0)), end = 5)))
  expect_silent(plot(empty, which = "intensity", sequence = 2))
  # Date-time data get date-time axes and take date-time limits.
  t0 <- as.POSIXct("2024-03-01 09:30:00", tz = "UTC")
  tfit <- hawkes_fit(model, data.frame(time = t0 + ev$time, type = ev$type), start = t0,
                     end = t0 + 100, fixed = c("alpha", "beta"))
  drawn <- plot(tfit, which = "intensity", xlim = t0 + c(30, 50), points = 30)
  expect_s3_class(drawn$time, "POSIXct")
  expect_equal(range(drawn$time), t0 + c(30, 50))
  # A range outside the window is refused with a classed error.
  expect_error(plot(tfit, which = "intensity", xlim = t0 + c(90, 120)),
               "'xlim' must lie within the window, from 2024-03-01 09:30:00 UTC to 2024-03-01 09:31:40 UTC",
               fixed = TRUE, class = "vortelle_argument_error")
  # A long window with many events is drawn as bin averages against the events.
  set.seed(7)
  many <- hsim(model, horizon = 2000)
  expect_silent(plot(many, which = 1, points = 100))
})

# The labels of the time axis (side 1) drawn on the current device.
time_axis_labels <- function() {
  drawn <- list()
  for (entry in grDevices::recordPlot()[[1]]) {
    call <- entry[[2]]
    if (!identical(call[[1]]$name, "C_axis") || !identical(call[[2]], 1) &&
        !identical(call[[2]], 1L) || identical(call$xaxt, "n") || !is.character(call[[4]])) next
    drawn[[length(drawn) + 1L]] <- call[[4]]
  }
  drawn
}

test_that("zoomed date-time axes label their ticks unambiguously and distinctly", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  model <- hawkes(mu = 0.02, alpha = 0.03, beta = 0.05)
  set.seed(1)
  p <- hsim(model, horizon = 2 * 86400)
  t0 <- as.POSIXct("2024-03-01 09:00:00", tz = "UTC")
  fit <- hawkes_fit(model, data.frame(time = t0 + p$time, type = 1), start = t0,
                    end = t0 + 2 * 86400, fixed = c("alpha", "beta"))
  at <- function(x) as.POSIXct(x, tz = "UTC")
  cases <- list(
    list(c("2024-03-01 09:25", "2024-03-01 10:05"), c("09:30", "09:40", "09:50", "10:00")),
    list(c("2024-03-01 10:59:50", "2024-03-01 11:00:10"),
         c("10:59:50", "10:59:55", "11:00:00", "11:00:05", "11:00:10")),
    list(c("2024-03-01 22:00", "2024-03-03 02:00"), c("2024-03-02 00:00", "2024-03-03 00:00")),
    list(c("2024-03-01 20:00", "2024-03-02 07:00"),
         c("2024-03-02 00:00", "2024-03-02 06:00")))
  for (case in cases) {
    plot(fit, which = "intensity", xlim = at(case[[1]]), points = 50)
    labels <- time_axis_labels()
    expect_length(labels, 1L)
    expect_true(all(case[[2]] %in% labels[[1]]), info = paste(labels[[1]], collapse = " "))
    expect_false(anyDuplicated(labels[[1]]) > 0)
  }
  labels <- vortelle:::datetime_labels
  expect_identical(labels(at(c("2024-03-01 10:00:00.25", "2024-03-01 10:00:00.5"))),
                   c("10:00:00.250", "10:00:00.500"))
  expect_identical(labels(at(c("2024-03-01", "2024-03-02"))), c("2024-03-01", "2024-03-02"))
})

test_that("bootstrap p-values: reproducible, a pooled row, and the minimum for a wrong model", {
  truth <- hawkes(mu = 0.4, alpha = 0.8, beta = 1.2)
  set.seed(6)
  p <- hsim(truth, horizon = 300)
  poisson <- hawkes_fit(hawkes(mu = 1, alpha = 0, beta = 1), p, fixed = c("alpha", "beta"))
  g <- gof(poisson, bootstrap = 9, seed = 1)
  expect_identical(g$component, c("1", "pooled"))
  expect_equal(g$bootstrap_p, c(0.1, 0.1))    # (1 + 0) / (1 + 9): no refit is as far off
  good <- hawkes_fit(truth, p, fixed = "beta")
  g1 <- gof(good, bootstrap = 9, seed = 2)
  expect_identical(g1, gof(good, bootstrap = 9, seed = 2))
  expect_true(all(g1$bootstrap_p > 0.1 & g1$bootstrap_p <= 1))
  expect_identical(names(gof(good)), c("component", "events", "expected", "ks_statistic", "ks_p",
                                       "ljung_box_p"))
})
