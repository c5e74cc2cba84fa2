# Shared fixtures and plain-R reference computations for the R interface tests.

rapi_model <- function() {
  hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2),
         beta = matrix(c(1.5, 1.2, 2.0, 1.8), 2))
}

# Log-likelihood of events on [0, last event] by the textbook recursion:
# decay every cell over the gap, integrate the intensity, take the log
# intensity of the event's component, then jump the triggered columns.
rapi_reference_loglik <- function(model, time, type, mark = rep(1, length(time))) {
  S <- model$initial_state
  last <- 0
  ll <- 0
  for (j in seq_along(time)) {
    dt <- time[j] - last
    ll <- ll - sum(model$mu * dt + rowSums(S * (1 - exp(-model$beta * dt)) / model$beta))
    S <- S * exp(-model$beta * dt)
    ll <- ll + log(model$mu[type[j]] + sum(S[type[j], ]))
    cols <- model$kernel_mapping[[type[j]]]
    S[, cols] <- S[, cols] + model$alpha[, cols]
    if (!is.null(model$eta)) S[, cols] <- S[, cols] + (mark[j] - 1) * model$eta[, cols]
    last <- time[j]
  }
  ll
}

# Runs `code` expecting an error whose message contains `message` verbatim;
# used to loop over tables of bad inputs.
rapi_expect_errors <- function(cases, env = parent.frame()) {
  for (case in cases) {
    expect_error(eval(case$call, env), case$message, fixed = TRUE, info = deparse(case$call)[1])
  }
}

rapi_case <- function(call, message) list(call = substitute(call), message = message)
