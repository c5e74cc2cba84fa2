# Forecasts from a fitted model: paths that continue the observed history
# past the window end, expected event counts and intensities ahead.
#
# The future of a fitted process depends on its past only through the
# excitation state at the window end: the state just after the last event,
# decayed to the end.  Simulations start the model from that state.  The
# expected intensity obeys a linear differential equation in the expected
# state (every cell decays at its rate and jumps, on average, by its mean jump
# times the intensity of the components that trigger it), so expected counts
# and intensities come in closed form from one matrix exponential.

# The excitation state at the end of a window (K x C), from a replay of the
# fitted model.
end_state <- function(model, w) {
  m <- length(w$time)
  last <- if (m) w$time[m] else w$start
  matrix(w$post[m + 1L, ], model$K, model$C, byrow = TRUE) * exp(-model$beta * (w$end - last))
}

# The fitted model started at the end of window `sequence`, with that window's
# end time and the pooled marks of the fitted data.
continued_model <- function(fit, sequence) {
  n <- length(fit$sequences)
  if (is.null(sequence)) sequence <- n
  if (!is.numeric(sequence) || length(sequence) != 1L || !sequence %in% seq_len(n))
    abort(sprintf("'sequence' must be a sequence number in 1..%d", n))
  model <- fit$model
  w <- replay_window(model, fit$sequences[[sequence]])
  model$initial_state <- end_state(model, w)
  if (has_profile(model)) model$profile$shift <- w$clock$offset + w$end * w$clock$scale
  marks <- unlist(lapply(fit$sequences, function(s) sequence_window(s)$mark))
  list(model = model, origin = w$end, marks = marks)
}

# The mark function of a continued simulation: the user's, or, for a model
# whose jumps depend on marks, a draw from the fitted data's marks.
forecast_marks <- function(mark, model, marks) {
  if (!is.null(mark)) {
    check_function(mark, "mark")
    return(mark)
  }
  if (is.null(model$eta)) return(NULL)
  if (!length(marks)) return(function() 1)
  function() marks[sample.int(length(marks), 1L)]
}

# Seeds as stats::simulate() handles them: `seed` sets the stream for this
# call only and is returned as the "seed" attribute; without it the current
# state of the stream is recorded.
with_seed <- function(seed, code) {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) return(structure(code, seed = get(".Random.seed", envir = globalenv())))
  structure(with_fixed_seed(seed, code), seed = structure(seed, kind = as.list(RNGkind())))
}

# `code` evaluated from a fixed seed; the caller's random-number stream (or
# its absence) is restored afterwards.
with_fixed_seed <- function(seed, code) {
  old <- if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
           get(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  code
}

new_simulation <- function(paths, model, origin, seed) {
  structure(paths, class = "hawkes_simulation", model = model, origin = origin, seed = seed)
}

simulate.hawkes_fit <- function(object, nsim = 1, seed = NULL, horizon, mark = NULL,
                                sequence = NULL, ...) {
  nsim <- check_count(nsim, "nsim")
  if (missing(horizon)) abort("'horizon' is needed: the length of time to simulate past the window end")
  horizon <- check_number(horizon, "horizon", lower = 0)
  start <- continued_model(object, sequence)
  mark <- forecast_marks(mark, start$model, start$marks)
  paths <- with_seed(seed, lapply(seq_len(nsim), function(k)
    hsim(start$model, horizon = horizon, mark = mark)))
  new_simulation(unclass(paths), start$model, start$origin, attr(paths, "seed"))
}

simulate.hawkes_model <- function(object, nsim = 1, seed = NULL, n = NULL, horizon = NULL,
                                  mark = NULL, impact = NULL, ...) {
  nsim <- check_count(nsim, "nsim")
  paths <- with_seed(seed, lapply(seq_len(nsim), function(k)
    hsim(object, n = n, horizon = horizon, mark = mark, impact = impact)))
  new_simulation(unclass(paths), object, 0, attr(paths, "seed"))
}

print.hawkes_simulation <- function(x, ...) {
  model <- attr(x, "model")
  counts <- vapply(x, function(p) tabulate(p$type, model$K), numeric(model$K))
  counts <- matrix(counts, model$K)
  cat(sprintf("%d simulated path%s of a %d-component model, starting at time %s\n", length(x),
              if (length(x) == 1L) "" else "s", model$K, format(attr(x, "origin"))))
  cat("mean events per component:", format(signif(rowMeans(counts), 4L)), "\n")
  invisible(x)
}

# One row per simulated event, times on the clock of the fitted data.
as.data.frame.hawkes_simulation <- function(x, row.names = NULL, optional = FALSE, ...) {
  origin <- attr(x, "origin")
  parts <- lapply(seq_along(x), function(k)
    data.frame(sim = rep(k, length(x[[k]]$time)), time = origin + x[[k]]$time,
               type = x[[k]]$type, mark = x[[k]]$mark))
  out <- do.call(rbind, parts)
  if (!is.null(row.names)) row.names(out) <- row.names
  out
}

# The linear system z' = M z of the expected state, counts and a constant:
# z = (vec(S) in cell order i + K c, counts N_1..N_K, 1).  The mean jump of
# cell (i, c) from an event of h is alpha + eta (mean mark - 1) when h
# triggers column c.
expectation_system <- function(model, mark_mean) {
  K <- model$K
  cells <- K * model$C
  B <- matrix(0, cells, K)
  for (h in seq_len(K)) for (c in model$kernel_mapping[[h]]) {
    jump <- model$alpha[, c]
    if (!is.null(model$eta)) jump <- jump + model$eta[, c] * (mark_mean - 1)
    B[(c - 1L) * K + seq_len(K), h] <- jump
  }
  P <- matrix(0, K, cells)
  P[cbind(rep(seq_len(K), model$C), seq_len(cells))] <- 1
  size <- cells + K + 1L
  M <- matrix(0, size, size)
  state <- seq_len(cells)
  count <- cells + seq_len(K)
  M[state, state] <- B %*% P - diag(as.vector(model$beta), cells)
  M[state, size] <- B %*% model$mu
  M[count, state] <- P
  M[count, size] <- model$mu
  list(M = M, state = state, count = count, P = P)
}

# Matrix exponential by scaling and squaring with the diagonal Pade
# approximant of degree 6: after scaling the norm is at most 1/2, where the
# approximant's relative error is below the double precision epsilon.
expm_pade <- function(A) {
  norm <- max(colSums(abs(A)))
  s <- if (norm > 0.5) ceiling(log2(norm / 0.5)) else 0
  A <- A / 2^s
  coef <- c(1, 1 / 2, 5 / 44, 1 / 66, 1 / 792, 1 / 15840, 1 / 665280)
  n <- nrow(A)
  X <- diag(n)
  N <- D <- diag(n)
  for (k in 2:7) {
    X <- X %*% A
    N <- N + coef[k] * X
    D <- D + (-1)^(k - 1L) * coef[k] * X
  }
  E <- solve(D, N)
  for (k in seq_len(s)) E <- E %*% E
  E
}

# Expected state and counts after times dt (increasing, from 0) starting from
# a known state and no counts.
expectation_path <- function(model, state, mark_mean, dt) {
  if (has_profile(model)) return(profile_expectation_path(model, state, mark_mean, dt))
  sys <- expectation_system(model, mark_mean)
  z <- c(as.vector(state), numeric(model$K), 1)
  out <- matrix(NA_real_, length(dt), length(z))
  previous <- 0
  for (j in seq_along(dt)) {
    step <- dt[j] - previous
    if (step > 0) z <- as.vector(expm_pade(sys$M * step) %*% z)
    out[j, ] <- z
    previous <- dt[j]
  }
  list(intensity = sweep(out[, sys$state, drop = FALSE] %*% t(sys$P), 2L, model$mu, `+`),
       counts = out[, sys$count, drop = FALSE])
}

predict.hawkes_fit <- function(object, horizon = NULL, times = NULL, level = 0.9, nsim = 1000,
                               seed = NULL, mark = NULL, sequence = NULL, ...) {
  if (is.null(horizon) == is.null(times))
    abort("give either 'horizon' (expected counts) or 'times' (expected intensities)")
  start <- continued_model(object, sequence)
  model <- start$model
  mark_mean <- if (length(start$marks)) mean(start$marks) else 1
  labels <- model_components(model)
  if (!is.null(times)) {
    if (!is.numeric(times) || !length(times) || any(!is.finite(times)) || any(times < start$origin))
      abort(sprintf("'times' must be finite times at or after the window end (%s)",
                    format(start$origin)))
    ord <- order(times)
    e <- expectation_path(model, model$initial_state, mark_mean, times[ord] - start$origin)
    intensity <- e$intensity[order(ord), , drop = FALSE]
    colnames(intensity) <- labels
    return(data.frame(time = as.double(times), intensity, check.names = FALSE))
  }
  horizon <- check_number(horizon, "horizon", lower = 0)
  if (!is.numeric(level) || length(level) != 1L || !(level > 0 && level < 1))
    abort("'level' must be a single number between 0 and 1")
  nsim <- check_count(nsim, "nsim")
  expected <- expectation_path(model, model$initial_state, mark_mean, horizon)$counts[1L, ]
  sims <- simulate(object, nsim = nsim, seed = seed, horizon = horizon, mark = mark,
                   sequence = sequence)
  counts <- matrix(vapply(sims, function(p) tabulate(p$type, model$K), numeric(model$K)), model$K)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  q <- apply(counts, 1L, stats::quantile, probs = probs, names = FALSE, type = 1L)
  structure(data.frame(component = labels, expected = expected,
                       simulated = rowMeans(counts), lower = q[1L, ], upper = q[2L, ],
                       stringsAsFactors = FALSE),
            from = start$origin, to = start$origin + horizon, level = level, nsim = nsim,
            class = c("hawkes_prediction", "data.frame"))
}

print.hawkes_prediction <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Expected events in (%s, %s], with %g%% simulation intervals from %d paths\n",
              format(signif(attr(x, "from"), digits + 3L)),
              format(signif(attr(x, "to"), digits + 3L)), 100 * attr(x, "level"), attr(x, "nsim")))
  print.data.frame(x, digits = digits, row.names = FALSE, ...)
  invisible(x)
}
