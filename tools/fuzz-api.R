# Fuzzer of the R API: random small models, random data and random calls of
# the public functions, checked against invariants rather than for survival.
#
#   Rscript tools/fuzz-api.R [seconds] [seed] [cases]   (or: make fuzz-api SECONDS=60 SEED=1)
#   Rscript tools/fuzz-api.R --show SEED                 (print the code of one case)
#   Rscript tools/fuzz-api.R 0 0 1 SEED                  (run and check one case)
#
# Each case is one model, its data and a handful of calls, drawn from the
# case's own seed and written as plain R code.  The case runs in a child R
# process under a time cap and a memory cap; the child evaluates the code a
# call at a time, records every condition and checks the invariants below.
# A violation is printed as a reproducer: the case's code up to the call,
# then the check.  The run stops after `seconds` (or after `cases` cases,
# when given) and its last line reads "N calls, N violations".

CASE_SECONDS <- 480   # a case's child is killed past this wall time
CALL_SECONDS <- 60    # one call stopped past this CPU time, or three times it elapsed
                      # (R's time limits; CPU time, so that a busy machine is no violation)
MEMORY_KB    <- 4e6   # a case's child runs under ulimit -v of this size

invariants <- data.frame(
  invariant = c("classed", "caps", "update", "rowwise", "predict_ode", "continuation",
                "path_frame", "converged_score", "clock", "confint"),
  statement = c(
    "every condition the package raises inherits vortelle_error or vortelle_warning",
    "no call past its time or memory cap, no crash",
    "update(fit) reproduces the fit",
    "a row-wise fit equals the joint fit (every free parameter in one row)",
    "predict()'s exact counts equal an ODE solve of the mean state",
    "a continuation starts after the window end, on the data's clock",
    "the log-likelihood of as.data.frame(path) equals that of the path",
    "a converged fit is at a maximum: a Newton step from it gains next to nothing",
    "seconds and date-times give the same coefficients",
    "confint gives intervals containing the estimate, or refuses with a class"),
  tolerance = c(
    "exact",
    sprintf("%d s of CPU (%d s elapsed) a call, %d s a case, %g GB", CALL_SECONDS,
            3L * CALL_SECONDS, CASE_SECONDS, MEMORY_KB / 1e6),
    "coefficients 1e-8 relative",
    "log-likelihood 1e-6 relative, coefficients with an SE 1e-4 relative to max(|coefficient|, SE)",
    "1e-6 relative",
    "exact",
    "1e-10 relative",
    "g' V g / 2 <= 1e-3 over free parameters off bounds (score g from hawkes_loglik, V = vcov)",
    "coefficients with an SE 1e-6 relative to max(|coefficient|, SE)",
    "exact"),
  stringsAsFactors = FALSE)

# ---------------------------------------------------------------------------
# Writing a case as code.

num <- function(x) {
  x <- signif(x, 3)
  if (length(x) == 1L) return(format(x))
  paste0("c(", paste(format(x, trim = TRUE), collapse = ", "), ")")
}
mat <- function(x) sprintf("matrix(%s, %d)", num(as.vector(x)), nrow(x))
pick <- function(x) x[[sample.int(length(x), 1L)]]
chance <- function(p) stats::runif(1) < p

# One step of a case: `code` evaluated in the case's environment once the
# objects in `needs` exist; `check`, when given, is code that returns NULL or
# the text of a violation of `invariant`.
step <- function(fun, code, needs = character(), check = NULL, invariant = NA_character_) {
  list(fun = fun, code = code, needs = needs, check = check, invariant = invariant)
}

spectral_radius <- function(G) max(Mod(eigen(G, only.values = TRUE)$values))

# The mean offspring matrix of jumps `alpha` over decays `beta` by the columns
# each component triggers.
offspring <- function(alpha, beta, mapping) {
  K <- nrow(alpha)
  sapply(seq_len(K), function(h) rowSums(abs(alpha[, mapping[[h]], drop = FALSE]) /
                                           beta[, mapping[[h]], drop = FALSE]))
}

draw_model <- function() {
  K <- sample(c(1L, 1L, 2L, 2L, 3L, 4L), 1L)
  shape <- if (K == 1L) pick(c("plain", "plain", "sum")) else pick(c("plain", "plain", "plain", "mapped"))
  C <- switch(shape, plain = K, sum = 2L, mapped = sample(1:3, 1L))
  mapping <- switch(shape, plain = as.list(seq_len(K)), sum = list(1:2),
                    mapped = lapply(seq_len(K), function(h) sort(sample.int(C, sample.int(C, 1L)))))
  beta <- matrix(if (chance(0.5)) stats::runif(1, 0.8, 3) else stats::runif(K * C, 0.5, 4), K, C)
  alpha <- matrix(stats::runif(K * C, 0, 1) * (stats::runif(K * C) < 0.8), K, C)
  alpha[1L, mapping[[1L]][1L]] <- max(alpha[1L, mapping[[1L]][1L]], 0.2)
  target <- if (chance(0.1)) 1.3 else stats::runif(1, 0.2, 0.7)
  radius <- spectral_radius(offspring(alpha, beta, mapping))
  alpha <- if (radius > 0) alpha * target / radius else alpha
  signed <- K > 1L && chance(0.12)
  if (signed) alpha[K, 1L] <- -0.3 * max(alpha)
  mu <- stats::runif(K, 0.2, 1)
  if (K > 1L && chance(0.15)) mu[sample.int(K, 1L)] <- 0
  marked <- !signed && chance(0.25)
  eta <- if (marked) matrix(stats::runif(K * C, 0, 0.2), K, C)
  pieces <- chance(0.12)
  list(K = K, C = C, mapping = mapping, mu = mu, alpha = alpha, beta = beta, eta = eta,
       explosive = target > 1, signed = signed, marked = marked, piecewise = pieces,
       default_mapping = shape == "plain")
}

model_code <- function(d, name = "m", horizon = NULL) {
  mu <- if (d$piecewise) mat(cbind(d$mu, d$mu * 2)) else num(d$mu)
  args <- c(sprintf("mu = %s", mu), sprintf("alpha = %s", mat(d$alpha)),
            sprintf("beta = %s", if (length(unique(as.vector(d$beta))) == 1L) num(d$beta[1])
                                 else mat(d$beta)),
            if (!is.null(d$eta)) sprintf("eta = %s", mat(d$eta)),
            if (!d$default_mapping) sprintf("kernel_mapping = %s",
                                            paste(deparse(d$mapping, width.cutoff = 500L), collapse = "")),
            if (d$piecewise) sprintf("baseline = piecewise(c(0, %s), period = %s)",
                                     num(horizon / 4), num(horizon / 2)))
  sprintf("%s <- hawkes(%s)", name, paste(args, collapse = ", "))
}

# The horizon that gives about `events` events from the stationary rates.
horizon_for <- function(d, events) {
  G <- offspring(d$alpha, d$beta, d$mapping)
  rate <- if (d$explosive) sum(d$mu) * 3 else sum(solve(diag(d$K) - G, pmax(d$mu, 0.05)))
  min(max(events / rate, 20), 800)
}

# The calls of a case, as steps.
draw_case <- function(seed) {
  set.seed(seed)
  d <- draw_model()
  H <- signif(horizon_for(d, sample(c(150, 250, 400), 1L)), 3)
  mark_fn <- if (d$marked) "function() 0.5 + stats::rexp(1)" else "NULL"
  steps <- list(step("hawkes", model_code(d, "m", H)))
  if (d$explosive) return(c(steps, explosive_steps(d, H, mark_fn)))
  steps <- c(steps, list(step("hsim", sprintf("set.seed(%d); p <- hsim(m, horizon = %s, mark = %s)",
                                              seed %% 100000L, num(H), mark_fn), "m")))
  data <- data_steps(d, H, seed)
  steps <- c(steps, data$steps, list(
    step("as.data.frame", "pf <- as.data.frame(p)", "p", invariant = "path_frame",
         check = paste("rel(hawkes_loglik(m, p), hawkes_loglik(m, pf, start = 0, end = p$horizon),",
                       "1e-10)")),
    step("print", "invisible(capture.output(print(m), print(p), coef(m)))", "p")))
  fit_call <- sprintf("fit <- hawkes_fit(%s, %s%s%s)", pick(c("m", "m", sprintf("K = %d", d$K))),
                      data$name, if (chance(0.5) || d$signed) ", fixed = \"beta\"" else "",
                      data$window)
  if (grepl("K = ", fit_call, fixed = TRUE) && (d$piecewise || d$marked || !d$default_mapping))
    fit_call <- sub(sprintf("K = %d", d$K), "m", fit_call, fixed = TRUE)
  steps <- c(steps, list(step("hawkes_fit", fit_call, data$name,
                              check = "score_check(fit)", invariant = "converged_score")))
  pool <- fit_steps(d, data, H)
  c(steps, pool[stats::runif(length(pool)) < vapply(pool, `[[`, 0, "p")] |>
      lapply(`[[`, "step"))
}

# Data for the fits: the path itself, or a data frame with ties, a date-time
# clock across a change of daylight saving time, a wider window, or two
# sequences.
data_steps <- function(d, H, seed) {
  kind <- pick(c("path", "path", "frame", "ties", "datetime", "window", "sequences"))
  if (d$piecewise && kind %in% c("datetime", "sequences")) kind <- "path"
  frame <- "df <- as.data.frame(p)[c(\"time\", \"type\", \"mark\")]"
  switch(kind,
    path = list(name = "p", window = "", steps = list(), kind = kind),
    frame = list(name = "df", window = sprintf(", end = %s", num(H)), kind = kind,
                 steps = list(step("as.data.frame", frame, "p"))),
    ties = list(name = "df", window = sprintf(", end = %s", num(H)), kind = kind,
                steps = list(step("as.data.frame", paste0(frame, "; df$time <- round(df$time, 1)"),
                                  "p"))),
    window = list(name = "df", window = sprintf(", start = 0, end = %s", num(H + 7)), kind = kind,
                  steps = list(step("as.data.frame", paste0(frame, "; df$time <- df$time + 3"), "p"))),
    datetime = list(name = "dt", window = ", start = t0, end = t0 + p$horizon, time_unit = \"secs\"",
                    kind = kind, steps = list(step("as.data.frame", paste(
                      frame, "t0 <- as.POSIXct(\"2026-03-29 01:58:00\", tz = \"Europe/Berlin\")",
                      "dt <- df; dt$time <- t0 + df$time",
                      # the seconds that the date-times hold, so that both fits see the same data
                      "df$time <- as.numeric(dt$time) - as.numeric(t0)", sep = "; "), "p"))),
    sequences = list(name = "ps", window = "", kind = kind, steps = list(step("hsim", sprintf(
      "set.seed(%d); ps <- list(p, hsim(m, horizon = %s, mark = %s))", seed %% 100000L + 1L,
      num(H / 2), if (d$marked) "function() 0.5 + stats::rexp(1)" else "NULL"), "p"))))
}

# The calls on a fit, each with the chance that a case makes it.
fit_steps <- function(d, data, H) {
  h <- num(stats::runif(1, 1, 10))
  parm <- if (d$K == 1L) "mu" else sprintf("mu[%d]", sample.int(d$K, 1L))
  rows_only <- !d$piecewise && d$C == d$K
  bad <- pick(list(
    "predict(fit, horizon = -1)", "predict(fit, horizon = \"a\")", "predict(fit)",
    "confint(fit, level = 2)", "confint(fit, parm = \"nope\")", "confint(fit, method = \"nope\")",
    "simulate(fit, horizon = NA)", "simulate(fit, nsim = -1, horizon = 1)",
    "hawkes_fit(m, p, fixed = \"nope\")", "hsim(m, n = -1)", "hsim(m)", "gof(m)",
    "branching(fit, mark_mean = -1)", "plot(fit, which = \"nope\")",
    "hawkes_loglik(m, p, start = 1e9)", "update(fit, nope = 1)", "residuals(fit, type = \"nope\")",
    "hawkes(mu = -1, alpha = 0.1, beta = 1)", "piecewise(c(2, 1))", "hawkes_fit(m, p, starts = 0)"))
  entries <- list(
    list(p = 1, step = step("summary", paste("invisible(capture.output(print(fit), summary(fit),",
                                             "coef(fit), vcov(fit), logLik(fit), AIC(fit), nobs(fit)))"),
                            "fit")),
    list(p = 0.5, step = step("update", "fit2 <- update(fit)", "fit", invariant = "update",
                              check = "rel(coef(fit2), coef(fit), 1e-8)")),
    list(p = 0.6, step = step("confint", "ci <- confint(fit)", "fit", invariant = "confint",
                              check = "interval_check(ci, coef(fit))")),
    list(p = 0.25, step = step("confint", sprintf("cp <- confint(fit, parm = \"%s\", method = \"profile\")",
                                                  parm), "fit", invariant = "confint",
                               check = "interval_check(cp, coef(fit))")),
    list(p = 0.5, step = step("branching", "b <- branching(fit); invisible(capture.output(print(b)))",
                              "fit")),
    list(p = 0.5, step = step("gof", "g <- gof(fit); invisible(capture.output(print(g))); r <- residuals(fit)",
                              "fit")),
    list(p = 0.4, step = step("plot", sprintf(
      "grDevices::pdf(NULL); plot(fit, which = \"%s\"); plot(p); invisible(grDevices::dev.off())",
      pick(c("qq", "intensity", "compensator"))), "fit")),
    list(p = 0.7, step = step("predict", sprintf("pr <- predict(fit, horizon = %s, nsim = 0)", h), "fit",
                              invariant = "predict_ode", check = sprintf("ode_check(fit, pr, %s)", h))),
    list(p = 0.3, step = step("predict", sprintf("pr2 <- predict(fit, horizon = %s, nsim = 20, seed = 1)", h),
                              "fit")),
    list(p = 0.5, step = step("simulate", sprintf("sim <- simulate(fit, nsim = 2, seed = 1, horizon = %s)", h),
                              "fit", invariant = "continuation", check = "continuation_check(fit, sim)")),
    list(p = 0.5, step = step("invalid", bad, c("fit", "p"))),
    list(p = if (rows_only) 0.3 else 0, step = step("hawkes_fit", sprintf(
      "fr <- hawkes_fit(m, %s, fixed = \"beta\", rowwise = TRUE%s); fj <- hawkes_fit(m, %s, fixed = \"beta\"%s)",
      data$name, data$window, data$name, data$window), data$name, invariant = "rowwise",
      check = "rowwise_check(fr, fj)")),
    list(p = if (d$K > 1L && !d$signed) 0.2 else 0, step = step("hawkes_fit", sprintf(
      "fp <- hawkes_fit(m, %s, fixed = \"beta\", penalty = \"l1\", refit = %s%s); invisible(capture.output(print(fp)))",
      data$name, pick(c("TRUE", "FALSE")), data$window), data$name)),
    list(p = 0.15, step = step("confint", paste("cpp <- tryCatch(confint(fp, method = \"profile\"),",
                                                "vortelle_error = function(e) NULL)"), "fp",
                               invariant = "confint", check = "interval_check(cpp, coef(fp))")),
    list(p = if (data$kind == "datetime") 0.8 else 0, step = step("hawkes_fit", sprintf(
      "fs <- hawkes_fit(m, df, fixed = \"beta\", start = 0, end = p$horizon); fd <- hawkes_fit(m, dt, fixed = \"beta\"%s)",
      data$window), "dt", invariant = "clock", check = "rel_coef(coef(fd), coef(fs), 1e-6, fs)")),
    list(p = 0.2, step = step("simulate", sprintf("sm <- simulate(m, nsim = 2, seed = 2, horizon = %s)", num(H / 4)),
                              "m")))
  entries
}

# An explosive model: simulation must refuse it or stop within the caps, and
# so must the continuation of a fit held at it, over as long again as the
# data.  (A barely explosive fit continued far past that expects millions of
# events that fit in memory: work in proportion to its size, not a runaway.)
explosive_steps <- function(d, H, mark_fn) {
  list(
    step("hsim", sprintf("set.seed(1); px <- hsim(m, horizon = %s, mark = %s)", num(H), mark_fn), "m"),
    step("hawkes", model_code(modifyList(d, list(alpha = d$alpha / 4)), "ms", H)),
    step("hsim", sprintf("set.seed(2); ps <- hsim(ms, horizon = %s, mark = %s)", num(min(H, 100)), mark_fn), "ms"),
    step("hawkes_fit", "fx <- hawkes_fit(m, ps, fixed = c(\"alpha\", \"beta\"))", "ps"),
    step("simulate", sprintf("sx <- simulate(fx, horizon = %s, seed = 1)", num(min(H, 100))), "fx"),
    step("predict", sprintf("prx <- predict(fx, horizon = %s, nsim = 10, seed = 1)", num(min(H, 100))),
         "fx"))
}

# ---------------------------------------------------------------------------
# Checks, each returning NULL or the text of a violation.  They are plain R,
# independent of the package's own forecasts, so a reproducer can paste them.

check_code <- '
rel <- function(a, b, tol) {
  a <- as.numeric(a); b <- as.numeric(b)
  if (length(a) != length(b)) return(sprintf("lengths %d and %d", length(a), length(b)))
  ok <- is.na(a) == is.na(b) & (is.na(a) | abs(a - b) <= tol * pmax(abs(a), abs(b), 1e-300) + 1e-300)
  if (all(ok)) NULL else sprintf("relative difference %.3g > %g", max(abs(a - b) / pmax(abs(a), abs(b)), na.rm = TRUE), tol)
}
# Coefficients compared relative to their size or, for one near 0, to its
# standard error: the optimiser places a coefficient to a fraction of its
# standard error, not of its own size.
# A coefficient without a standard error (on a bound, or not identified, as
# when two kernel columns are alike) is left out: its value is not determined.
rel_coef <- function(a, b, tol, fit) {
  se <- sqrt(pmax(diag(fit$vcov), 0))[names(a)]
  scale <- pmax(abs(a), abs(b), ifelse(is.na(se), 0, se))
  bad <- !is.na(se) & abs(a - b) > tol * scale
  if (any(bad)) sprintf("coefficients differ by %.3g of their scale (> %g): %s",
                        max(abs(a - b)[bad] / scale[bad]), tol, paste(names(a)[bad], collapse = ", "))
}
interval_check <- function(ci, est) {
  if (is.null(ci)) return(NULL)
  est <- est[rownames(ci)]
  bad <- !is.na(ci[, 1]) & !is.na(ci[, 2]) & (ci[, 1] > est + 1e-9 * abs(est) | ci[, 2] < est - 1e-9 * abs(est))
  if (any(bad)) sprintf("estimate outside its interval: %s", paste(rownames(ci)[bad], collapse = ", "))
}
rowwise_check <- function(fr, fj) {
  c(rel(as.numeric(logLik(fr)), as.numeric(logLik(fj)), 1e-6), rel_coef(coef(fr), coef(fj)[names(coef(fr))], 1e-4, fj))
}
flat_score <- function(model, score) {
  out <- unlist(lapply(c("mu", "alpha", "beta", "eta"), function(p) {
    s <- score[[p]]; if (is.null(s)) return(NULL)
    nm <- if (p == "mu") sprintf("mu[%d]", seq_along(s)) else
      sprintf("%s[%d,%d]", p, as.vector(row(as.matrix(s))), as.vector(col(as.matrix(s))))
    stats::setNames(as.vector(s), nm)
  }))
  out
}
score_check <- function(fit) {
  if (!identical(fit$convergence, 0L) || !is.null(fit$penalty) || !is.null(fit$model$profile)) return(NULL)
  d <- fit$inputs$data
  if (!inherits(d, c("hawkes_path", "data.frame"))) return(NULL)
  args <- list(fit$model, d, score = TRUE)
  seq1 <- fit$sequences[[1]]
  if (inherits(d, "data.frame")) args <- c(args, list(start = fit$inputs$start, end = fit$inputs$end, time_unit = fit$inputs$time_unit))
  args <- args[!vapply(args, is.null, NA)]
  g <- flat_score(fit$model, attr(do.call(hawkes_loglik, args), "score"))
  free <- names(coef(fit))[fit$free]
  free <- free[free %in% names(g) & !fit$on_bound[free] %in% TRUE]
  if (!length(free)) return(NULL)
  V <- fit$vcov[free, free, drop = FALSE]
  if (any(!is.finite(V))) return(NULL)
  # What a Newton step would still gain, g V g / 2, with V the reported
  # covariance (the inverse information): about the squared distance to the
  # maximum in standard errors, whatever the scales of the parameters.
  gain <- sum(g[free] * (V %*% g[free])) / 2
  if (gain > 1e-3) sprintf("a Newton step would gain %.3g at a converged fit (score %s)", gain,
                           paste(sprintf("%s = %.3g", free, g[free]), collapse = ", "))
}
continuation_check <- function(fit, sim) {
  d <- fit$inputs$data
  datetime <- inherits(d, "data.frame") && inherits(d$time, "POSIXct")
  out <- NULL
  for (path in sim) {
    t <- as.data.frame(path)$time
    if (datetime != inherits(t, "POSIXct")) out <- c(out, "continuation not on the data clock")
  }
  df <- as.data.frame(sim)
  end <- fit$sequences[[length(fit$sequences)]]$end
  t <- if (inherits(df$time, "POSIXct")) as.numeric(df$time) - as.numeric(fit$inputs$start) else df$time
  if (length(t) && min(t) <= end) out <- c(out, sprintf("continuation at %.6g, window end %.6g", min(t), end))
  unique(out)
}
# The expected counts of the fitted model over (T, T + h], by a fine RK4 solve
# of the mean state from the state at the window end, summed over the events.
ode_check <- function(fit, pr, horizon) {
  m <- fit$model
  if (length(fit$sequences) != 1L || !is.null(m$profile) || any(m$alpha < 0)) return(NULL)
  s <- fit$sequences[[1]]
  if (!is.null(s$origin)) return(NULL)
  K <- m$K; C <- ncol(m$beta); map <- m$kernel_mapping
  eta <- if (is.null(m$eta)) matrix(0, K, C) else m$eta
  marks <- s$mark[-1][seq_len(s$events)]; types <- s$type[-1][seq_len(s$events)]
  mbar <- vapply(seq_len(K), function(k) if (any(types == k)) mean(marks[types == k]) else 1, 0)
  if (any(eta != 0) && any(!(seq_len(K) %in% types))) return(NULL)
  S <- m$initial_state * exp(-m$beta * (s$end - s$start))
  for (j in seq_len(s$events)) {
    cols <- map[[types[j]]]
    S[, cols] <- S[, cols] + (m$alpha[, cols] + (marks[j] - 1) * eta[, cols]) * exp(-m$beta[, cols] * (s$end - s$time[j]))
  }
  J <- matrix(0, K * C, K)   # mean jump of each cell per event of h
  for (k in seq_len(K)) for (c in map[[k]]) J[(c - 1) * K + seq_len(K), k] <- m$alpha[, c] + (mbar[k] - 1) * eta[, c]
  deriv <- function(y) {
    S <- matrix(y[seq_len(K * C)], K, C); lam <- m$mu + rowSums(S)
    c(-as.vector(m$beta) * as.vector(S) + J %*% lam, lam)
  }
  # RK4 is accurate to about (beta dt)^4; a decay far faster than the
  # horizon would need too many steps for plain R, and is left out.
  if (max(m$beta) * horizon > 200) return(NULL)
  steps <- ceiling(horizon * max(m$beta, 1) * 400); dt <- horizon / steps
  y <- c(as.vector(S), numeric(K))
  for (i in seq_len(steps)) {
    k1 <- deriv(y); k2 <- deriv(y + dt / 2 * k1); k3 <- deriv(y + dt / 2 * k2); k4 <- deriv(y + dt * k3)
    y <- y + dt / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
  }
  rel(pr$expected, y[K * C + seq_len(K)], 1e-6)
}
'

# ---------------------------------------------------------------------------
# Running one case (in the child).

run_case <- function(seed, out) {
  suppressPackageStartupMessages(library(vortelle))
  env <- new.env(parent = globalenv())
  eval(parse(text = check_code), env)
  steps <- draw_case(seed)
  log <- list()
  for (i in seq_along(steps)) {
    s <- steps[[i]]
    if (!all(vapply(s$needs, exists, NA, envir = env, inherits = FALSE))) next
    writeLines(as.character(i), paste0(out, ".at"))
    log[[length(log) + 1L]] <- c(list(step = i), evaluate_step(s, env))
    saveRDS(log, out)
  }
  saveRDS(log, out)
}

# The conditions a step raises, and the violations of its invariant.
evaluate_step <- function(s, env) {
  found <- character()
  note <- function(kind, cond) {
    cls <- class(cond)
    if (!any(c("vortelle_error", "vortelle_warning") %in% cls))
      found <<- c(found, sprintf("classed: unclassed %s (%s): %s", kind, paste(cls, collapse = "/"),
                                 conditionMessage(cond)))
  }
  cap <- function(e) grepl("time limit|cannot allocate", conditionMessage(e))
  result <- tryCatch(withCallingHandlers({
    setTimeLimit(cpu = CALL_SECONDS, elapsed = 3 * CALL_SECONDS, transient = TRUE)
    on.exit(setTimeLimit(cpu = Inf, elapsed = Inf))
    eval(parse(text = s$code), env)
    "ok"
  }, warning = function(w) { note("warning", w); invokeRestart("muffleWarning") }),
  error = function(e) {
    if (cap(e)) found <<- c(found, paste("caps:", conditionMessage(e))) else note("error", e)
    "error"
  })
  if (result == "ok" && !is.null(s$check)) {
    v <- tryCatch(eval(parse(text = s$check), env),
                  error = function(e) paste("the check failed:", conditionMessage(e)))
    if (length(v)) found <- c(found, paste0(s$invariant, ": ", v))
  }
  list(fun = s$fun, result = result, checked = if (result == "ok" && !is.null(s$check)) s$invariant,
       violations = found)
}

# ---------------------------------------------------------------------------
# The parent: cases in children, tallies, reproducers.

self_path <- function() {
  a <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  normalizePath(sub("^--file=", "", a[1]))
}

run_child_case <- function(seed) {
  out <- tempfile("case", fileext = ".rds")
  on.exit(unlink(c(out, paste0(out, ".at"))))
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  cmd <- sprintf("ulimit -v %d; R_LIBS=%s exec timeout -s KILL %d %s --vanilla %s --child %d %s",
                 as.integer(MEMORY_KB), shQuote(libs), CASE_SECONDS,
                 shQuote(file.path(R.home("bin"), "Rscript")), shQuote(self_path()), seed, shQuote(out))
  status <- suppressWarnings(system2("bash", c("-c", shQuote(cmd)), stdout = FALSE, stderr = FALSE))
  log <- if (file.exists(out)) tryCatch(readRDS(out), error = function(e) list()) else list()
  if (status != 0L) {
    at <- if (file.exists(paste0(out, ".at"))) as.integer(readLines(paste0(out, ".at"))) else NA
    why <- if (status == 137L) "killed (time or memory cap)" else sprintf("child exited with status %d", status)
    log[[length(log) + 1L]] <- list(step = at, fun = if (is.na(at)) "case" else draw_case(seed)[[at]]$fun,
                                    result = "crash", checked = NULL,
                                    violations = paste("caps:", why))
  }
  log
}

reproducer <- function(seed, step_index, violation) {
  steps <- draw_case(seed)
  # A child that died before naming its step: the whole case.
  if (is.na(step_index)) step_index <- length(steps)
  codes <- vapply(steps[seq_len(step_index)], `[[`, "", "code")
  s <- steps[[step_index]]
  c(sprintf("## case %d, step %d (%s): %s", seed, step_index, s$fun, violation),
    "library(vortelle)", codes,
    if (!is.null(s$check)) c("# the check (its helpers: Rscript tools/fuzz-api.R --checks)", s$check))
}

main <- function(args) {
  seconds <- if (length(args) >= 1L) as.numeric(args[1]) else 60
  seed <- if (length(args) >= 2L) as.integer(args[2]) else 1L
  max_cases <- if (length(args) >= 3L) as.integer(args[3]) else Inf
  only <- if (length(args) >= 4L) as.integer(args[4])
  stop_at <- Sys.time() + max(seconds, if (!is.null(only)) 1)
  calls <- 0L
  tally <- list()
  violations <- 0L
  k <- 0L
  while (Sys.time() < stop_at && k < max_cases) {
    k <- k + 1L
    case_seed <- if (is.null(only)) seed * 100000L + k else only
    for (entry in run_child_case(case_seed)) {
      calls <- calls + 1L
      kinds <- sub(":.*", "", entry$violations)
      tally[[length(tally) + 1L]] <- data.frame(
        fun = entry$fun, result = entry$result,
        invariant = c("classed", "caps", if (!is.null(entry$checked)) entry$checked),
        violations = vapply(c("classed", "caps", if (!is.null(entry$checked)) entry$checked),
                            function(i) sum(kinds == i), 0L))
      for (v in entry$violations) {
        violations <- violations + 1L
        cat(reproducer(case_seed, entry$step, v), sep = "\n")
        cat("\n")
      }
    }
  }
  t <- do.call(rbind, tally)
  if (!is.null(t)) {
    first <- t[t$invariant == "classed", ]
    cat("\nCalls by function and outcome:\n")
    print(table(first$fun, first$result))
    cat("\nChecks and violations by invariant:\n")
    by <- split(t$violations, t$invariant)
    print(data.frame(checks = lengths(by), violations = vapply(by, sum, 0)))
  }
  cat("\nInvariants (tolerance):\n")
  cat(sprintf("  %-16s %s (%s)", invariants$invariant, invariants$statement, invariants$tolerance),
      sep = "\n")
  cat(sprintf("%d cases\n%d calls, %d violations\n", k, calls, violations))
  invisible(violations)
}

args <- commandArgs(TRUE)
if (length(args) && args[1] == "--child") {
  run_case(as.integer(args[2]), args[3])
} else if (length(args) && args[1] == "--show") {
  cat(vapply(draw_case(as.integer(args[2])), `[[`, "", "code"), sep = "\n")
} else if (length(args) && args[1] == "--checks") {
  cat(check_code)
} else {
  quit(status = if (main(args) > 0L) 1L else 0L)
}
