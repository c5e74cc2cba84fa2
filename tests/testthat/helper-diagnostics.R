# Helpers for the diagnostics, branching and forecast tests: the model's
# intensity and compensator written from its definition, as sums over all
# past events (O(n) per time, O(n^2) per path), and a fitted object built by
# hand around a chosen model and window.

# Jump of every cell (K x C) from one event of component h with mark m.
definition_jump <- function(model, h, m) {
  J <- matrix(0, model$K, model$C)
  cols <- model$kernel_mapping[[h]]
  J[, cols] <- model$alpha[, cols]
  if (!is.null(model$eta)) J[, cols] <- J[, cols] + model$eta[, cols] * (m - 1)
  J
}

# Intensity of every component just before time t (events at t not counted).
definition_intensity <- function(model, events, start, t) {
  total <- model$mu + rowSums(model$initial_state * exp(-model$beta * (t - start)))
  for (k in which(events$time < t)) {
    J <- definition_jump(model, events$type[k], events$mark[k])
    total <- total + rowSums(J * exp(-model$beta * (t - events$time[k])))
  }
  total
}

# Compensator of every component over (start, t].
definition_compensator <- function(model, events, start, t) {
  w <- function(dt) (1 - exp(-model$beta * dt)) / model$beta
  total <- model$mu * (t - start) + rowSums(model$initial_state * w(t - start))
  for (k in which(events$time < t)) {
    J <- definition_jump(model, events$type[k], events$mark[k])
    total <- total + rowSums(J * w(t - events$time[k]))
  }
  total
}

# Residuals per component from the definition: compensator increments
# between the window start and the component's consecutive events.
definition_residuals <- function(model, events, start) {
  at <- vapply(events$time, function(t) definition_compensator(model, events, start, t),
               numeric(model$K))
  at <- matrix(at, model$K)
  lapply(seq_len(model$K), function(i) diff(c(0, at[i, events$type == i])))
}

# A sequence in the fitted object's layout (a leading row without an event).
window_sequence <- function(events, start = 0, end = max(events$time)) {
  list(inter_arrival = c(0, diff(c(start, events$time))), time = events$time,
       type = c(0L, events$type), mark = c(1, events$mark), events = length(events$time),
       start = start, end = end)
}

# A fitted object around `model` and windows, for the methods that only read
# the model, the data and the covariance.
fake_fit <- function(model, sequences, vcov = NULL) {
  par <- vortelle:::model_parameters(model)
  if (is.null(vcov)) vcov <- diag(1e-4, length(par))
  dimnames(vcov) <- list(names(par), names(par))
  structure(list(model = model, sequences = sequences, coefficients = par,
                 free = rep(TRUE, length(par)), vcov = vcov, loglik = NA_real_,
                 nobs = sum(vapply(sequences, `[[`, 0L, "events")), convergence = 0L),
            class = "hawkes_fit")
}

# A bivariate model with three kernel columns, marks and an initial state.
diag_model <- function() {
  hawkes(mu = c(0.3, 0.5), alpha = matrix(c(0.4, 0.1, 0.2, 0.3, 0.15, 0.05), 2),
         beta = matrix(c(1, 2, 0.7, 1.5, 3, 0.9), 2),
         eta = matrix(c(0.05, 0.02, -0.01, 0.03, 0.04, 0.01), 2),
         initial_state = matrix(c(0.2, 0.1, 0, 0.3, 0.05, 0), 2),
         kernel_mapping = list(c(1, 3), 2))
}

diag_events <- function(n, seed, start = 0) {
  set.seed(seed)
  list(time = start + cumsum(rexp(n, 1)), type = sample(1:2, n, TRUE, prob = c(0.6, 0.4)),
       mark = runif(n, 0.5, 3))
}

# Excitation state (K x C) at time t, all events before t included.
definition_state <- function(model, events, start, t) {
  S <- model$initial_state * exp(-model$beta * (t - start))
  for (k in which(events$time < t))
    S <- S + definition_jump(model, events$type[k], events$mark[k]) *
      exp(-model$beta * (t - events$time[k]))
  S
}
