# Paths too long to keep every cell's state: simulated in short chunks,
# keeping times, types, marks, counts and intensities.

# Runs `expr` with cell histories kept for at most `events` events and
# routine calls of at most about `rows` events.
with_budget <- function(model, events, rows, expr) {
  row_bytes <- 8 * (3 + 4 * model$K + 2 * model$K * model$C)
  old <- options(vortelle.history_limit = events * 16 * model$K * model$C,
                 vortelle.chunk_bytes = rows * row_bytes)
  on.exit(options(old))
  expr
}

equal_model_chunks <- function() {
  hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2), beta = 1.5)
}

end_state_of <- function(full) {
  m <- nrow(full$rambda_component)
  matrix(full$rambda_component[m, ], full$model$K, full$model$C, byrow = TRUE)
}

test_that("a path without cell histories is the full path's events, chunk by chunk", {
  explosive <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(1.2, 0.3, 0.4, 1.1), 2), beta = 1)
  cases <- list(
    list(name = "exact, n", model = equal_model_chunks(), n = 700, rows = 7, events = 0),
    list(name = "thinning, n", model = rapi_model(), n = 500, rows = 13, events = 0),
    list(name = "marks, n", model = hawkes(mu = 0.8, alpha = 0.3, beta = 2, eta = 0.2), n = 300,
         rows = 5, events = 0, mark = function() rexp(1)),
    list(name = "stationary, horizon", model = rapi_model(), horizon = 400, rows = 11, events = 0),
    # Explosive: the horizon is reached in growing chunks; the cells are
    # dropped once the path outgrows 1500 events.
    list(name = "switch on the way, horizon", model = explosive, horizon = 9, rows = 50,
         events = 1500),
    list(name = "n before the horizon", model = rapi_model(), n = 200, horizon = 1e4, rows = 9,
         events = 0),
    list(name = "empty", model = rapi_model(), horizon = 1e-9, rows = 3, events = 0))
  for (case in cases) {
    run <- function() {
      set.seed(21)
      hsim(case$model, n = case[["n"]], horizon = case$horizon, mark = case$mark)
    }
    full <- run()
    short <- with_budget(case$model, case$events, case$rows, run())
    info <- case$name
    expect_true(length(full$time) > 0 || case$name == "empty", info = info)
    for (what in c("time", "type", "mark", "horizon", "lambda", "rambda", "N", "Nc"))
      expect_identical(short[[what]], full[[what]], info = paste(info, what))
    expect_null(short$lambda_component)
    expect_null(short$rambda_component)
    expect_identical(short$end_state, end_state_of(full), info = info)
    expect_null(full$end_state)
  }
})

test_that("a piecewise baseline continues from each piece's end state without cell histories", {
  model <- hawkes(c(0.5, 3, 1), 0.4, 2, baseline = piecewise(c(0, 1, 2.5), period = 3))
  run <- function() {
    set.seed(5)
    hsim(model, horizon = 60)
  }
  full <- run()
  short <- with_budget(model, 0, 4, run())
  for (what in c("time", "type", "lambda", "rambda", "N"))
    expect_identical(short[[what]], full[[what]], info = what)
  expect_null(short$rambda_component)
  # The random stream goes on as after the full path.
  expect_identical(runif(1), {
    run()
    runif(1)
  })
})

test_that("the memory guard counts only what a path keeps", {
  m <- equal_model_chunks()
  old <- options(vortelle.memory_limit = 25e6, vortelle.history_limit = NULL)
  on.exit(options(old))
  # 1e5 events with their cell histories need 30.4 MB, without them 17.6 MB.
  expect_error(hsim(m, n = 1e5), "needs about 30.4 MB of memory", fixed = TRUE)
  options(vortelle.history_limit = 0)
  expect_length(hsim(m, n = 1e5)$time, 1e5)
  expect_error(hsim(m, n = 2e5), "needs about 35.2 MB of memory", fixed = TRUE)
  options(vortelle.history_limit = "a lot")
  expect_error(hsim(m, n = 10),
               "option 'vortelle.history_limit' must be a nonnegative number of bytes",
               fixed = TRUE, class = "vortelle_error")
})

test_that("the likelihood routine replays the cell states a long path dropped", {
  m <- rapi_model()
  set.seed(4)
  full <- hsim(m, n = 400)
  set.seed(4)
  short <- with_budget(m, 0, 30, hsim(m, n = 400))
  replay <- vortelle:::replayed_histories(short)
  expect_equal(unname(replay$rambda_component), unname(full$rambda_component),
               tolerance = 1e-12)
  expect_equal(unname(replay$lambda), unname(full$lambda), tolerance = 1e-12)
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  expect_silent(plot(short))
})
