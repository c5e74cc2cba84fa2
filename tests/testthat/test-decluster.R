# Declustering against the intensity's terms summed over every earlier
# event (O(n^2)), written from the model's definition.

# Shares of the baseline, of each source and of the initial state in the
# intensity of each event's own component just before it.
brute_shares <- function(model, time, type, mark, start = 0, baseline = NULL) {
  K <- model$K
  t(vapply(seq_along(time), function(j) {
    i <- type[j]
    mu <- if (is.null(baseline)) model$mu[i] else baseline(time[j])[i]
    from <- numeric(K)
    for (k in seq_len(j - 1L)) {
      cols <- model$kernel_mapping[[type[k]]]
      jump <- model$alpha[i, cols]
      if (!is.null(model$eta)) jump <- jump + (mark[k] - 1) * model$eta[i, cols]
      from[type[k]] <- from[type[k]] + sum(jump * exp(-model$beta[i, cols] * (time[j] - time[k])))
    }
    initial <- sum(model$initial_state[i, ] * exp(-model$beta[i, ] * (time[j] - start)))
    parts <- c(mu, from, initial)
    parts / sum(parts)
  }, numeric(K + 2L)))
}

# Two components, two kernel columns; column 2 is triggered by both.
shared_column_model <- function() {
  hawkes(mu = c(0.3, 0.2), alpha = matrix(c(0.5, 0.2, 0.3, 0.4), 2),
         beta = matrix(c(1.5, 2, 0.7, 0.9), 2), eta = matrix(c(0.1, 0.3, 0.2, 0.05), 2),
         initial_state = matrix(c(0.8, 0.4, 0.6, 1.1), 2),
         kernel_mapping = list(c(1, 2), 2), components = c("main", "after"))
}

shared_column_events <- function(n = 40) {
  set.seed(7)
  list(time = sort(runif(n, 0, 30)), type = sample(1:2, n, replace = TRUE),
       mark = rexp(n) + 0.5)
}

share_matrix <- function(d) as.matrix(d[, -(1:3)])

# How often each earlier event was drawn as the parent of event j.
parent_frequencies <- function(parents, j) {
  tabulate(parents[j, parents[j, ] > 0], j - 1) / ncol(parents)
}

# The term of each earlier event in the intensity at event j, over that intensity.
brute_terms <- function(m, ev, j) {
  i <- ev$type[j]
  term <- vapply(seq_len(j - 1), function(k) {
    cols <- m$kernel_mapping[[ev$type[k]]]
    jump <- m$alpha[i, cols]
    if (!is.null(m$eta)) jump <- jump + (ev$mark[k] - 1) * m$eta[i, cols]
    sum(jump * exp(-m$beta[i, cols] * (ev$time[j] - ev$time[k])))
  }, 0)
  term / (sum(term) + m$mu[i] + sum(m$initial_state[i, ] * exp(-m$beta[i, ] * ev$time[j])))
}

test_that("the shares are the intensity's terms of a marked model with a shared column", {
  m <- shared_column_model()
  ev <- shared_column_events()
  d <- decluster(m, ev$time, type = ev$type, mark = ev$mark)
  expect_s3_class(d, "hawkes_decluster")
  expect_named(d, c("sequence", "time", "component", "background", "from_main", "from_after",
                    "from_initial"))
  expect_equal(unname(rowSums(share_matrix(d))), rep(1, 40))
  expect_equal(unname(share_matrix(d)), brute_shares(m, ev$time, ev$type, ev$mark),
               tolerance = 1e-12)
  expect_identical(d$component, factor(c("main", "after")[ev$type], levels = c("main", "after")))
  expect_identical(d$time, ev$time)
  # A window that starts before the first event decays the initial state from there.
  late <- decluster(m, ev$time + 2, type = ev$type, mark = ev$mark, start = 0)
  expect_equal(unname(share_matrix(late)),
               brute_shares(m, ev$time + 2, ev$type, ev$mark, start = 0), tolerance = 1e-12)
})

test_that("a fit declusters its sequences one after another, with default names", {
  set.seed(3)
  truth <- hawkes(mu = c(0.4, 0.3), alpha = matrix(c(0.3, 0.1, 0.2, 0.3), 2), beta = 1.2)
  paths <- list(hsim(truth, horizon = 60), hsim(truth, horizon = 40))
  fit <- hawkes_fit(truth, paths)
  d <- decluster(fit)
  expect_named(d, c("sequence", "time", "component", "background", "from_1", "from_2",
                    "from_initial"))
  n1 <- length(paths[[1]]$time)
  expect_identical(d$sequence, rep(1:2, c(n1, length(paths[[2]]$time))))
  expect_identical(d$component, as.integer(c(paths[[1]]$type, paths[[2]]$type)))
  for (s in 1:2) {
    p <- paths[[s]]
    expect_equal(unname(share_matrix(d[d$sequence == s, ])),
                 brute_shares(fit$model, p$time, p$type, rep(1, length(p$time))),
                 tolerance = 1e-12)
  }
  expect_true(all(d$from_initial == 0))
  # Parents of a fit's events stay in their own sequence.
  parents <- sample_parents(fit, 3)
  expect_identical(dim(parents), c(nrow(d), 3L))
  child <- which(parents > 0, arr.ind = TRUE)
  expect_identical(d$sequence[parents[child]], d$sequence[child[, "row"]])
})

test_that("a power-law model, many columns per source, splits by source", {
  m <- hawkes(mu = c(0.3, 0.2), kernel = "powerlaw", n = matrix(c(0.3, 0.1, 0.2, 0.3), 2),
              theta = c(0.7, 1.2), c = c(0.1, 0.5), terms = 20)
  ev <- shared_column_events(30)
  d <- decluster(m, ev$time, type = ev$type)
  expect_equal(unname(share_matrix(d)), brute_shares(m, ev$time, ev$type, rep(1, 30)),
               tolerance = 1e-12)
})

test_that("with a piecewise baseline the background is the baseline of the event's bin", {
  base <- piecewise(c(0, 5, 12), period = 20)
  m <- hawkes(mu = matrix(c(0.2, 0.9, 0.5, 0.1, 0.3, 0.6), 2, byrow = TRUE),
              alpha = matrix(c(0.3, 0.1, 0.2, 0.4), 2), beta = 1.3, baseline = base)
  ev <- shared_column_events(30)
  bins <- function(t) m$profile$mu[, findInterval(t %% 20, c(0, 5, 12))]
  d <- decluster(m, ev$time, type = ev$type)
  expect_equal(unname(share_matrix(d)),
               brute_shares(m, ev$time, ev$type, rep(1, 30), baseline = bins),
               tolerance = 1e-12)
})

test_that("date-time data keep their clock", {
  m <- hawkes(mu = 0.5, alpha = 0.4, beta = 1)
  t0 <- as.POSIXct("2024-03-01 09:00:00", tz = "UTC")
  times <- t0 + c(3, 4, 4.5, 9)
  d <- decluster(m, times)
  expect_equal(d$time, times)
  expect_equal(unname(share_matrix(d)), brute_shares(m, c(0, 1, 1.5, 6), rep(1, 4), NULL),
               tolerance = 1e-12)
})

test_that("sampled parents follow the shares and come earlier from the right source", {
  m <- shared_column_model()
  ev <- shared_column_events(25)
  d <- decluster(m, ev$time, type = ev$type, mark = ev$mark)
  set.seed(11)
  draws <- 4000L
  parents <- sample_parents(d, draws)
  expect_identical(dim(parents), c(25L, draws))
  expect_true(all(parents < seq_len(25)))
  child <- parents > 0
  expect_true(all(ev$type[parents[child]] %in% 1:2))
  freq <- cbind(rowMeans(parents == 0),
                t(vapply(1:25, function(r) c(mean(ev$type[parents[r, child[r, ]]] == 1) *
                                                 mean(child[r, ]),
                                             mean(ev$type[parents[r, child[r, ]]] == 2) *
                                               mean(child[r, ]), 0), numeric(3)))[, 1:2],
                rowMeans(parents == -1))
  freq[is.nan(freq)] <- 0
  expect_lt(max(abs(freq - share_matrix(d))), 0.04)
  # Within a source, a parent is drawn in proportion to its own term.
  expect_lt(max(abs(parent_frequencies(parents, 25) - brute_terms(m, ev, 25))), 0.03)
  # So too for power-law kernels, where the parent's column is drawn first.
  pl <- hawkes(mu = c(0.3, 0.2), kernel = "powerlaw", n = matrix(c(0.3, 0.1, 0.2, 0.3), 2),
               theta = c(0.7, 1.2), c = c(0.1, 0.5), terms = 20)
  ev$mark <- rep(1, 25)
  parents <- sample_parents(decluster(pl, ev$time, type = ev$type), draws)
  for (j in c(10, 25))
    expect_lt(max(abs(parent_frequencies(parents, j) - brute_terms(pl, ev, j))), 0.03)
})

test_that("signed kernels, impact functions and bad arguments are refused with a class", {
  ev <- shared_column_events(10)
  signed <- hawkes(mu = c(0.5, 0.5), alpha = matrix(c(0.3, -0.1, 0.2, 0.2), 2), beta = 1)
  expect_error(decluster(signed, ev$time, type = ev$type), class = "vortelle_unsupported")
  # Nonnegative alpha, but the jump of a small mark is negative.
  marked <- hawkes(mu = 0.5, alpha = 0.2, beta = 1, eta = 0.5)
  expect_error(decluster(marked, 1:3, mark = c(1, 0.2, 3)), class = "vortelle_unsupported")
  expect_s3_class(decluster(marked, 1:3, mark = c(1, 0.8, 3)), "hawkes_decluster")
  initial <- hawkes(mu = 0.5, alpha = 0.2, beta = 1, initial_state = -0.1)
  expect_error(decluster(initial, 1:3), class = "vortelle_unsupported")
  expect_error(decluster(hawkes(mu = 0.5, alpha = 0.2, beta = 1), 1:3,
                         impact = function(lambda_component_n, event) lambda_component_n),
               class = "vortelle_unsupported")
  zero <- hawkes(mu = 0, alpha = 0.2, beta = 1)
  expect_error(decluster(zero, 1:3), "event 1 of sequence 1 has zero intensity", fixed = TRUE,
               class = "vortelle_domain_error")
  expect_error(decluster(1:3), class = "vortelle_argument_error")
  d <- decluster(hawkes(mu = 0.5, alpha = 0.2, beta = 1), 1:3)
  expect_error(sample_parents(d, 0), class = "vortelle_argument_error")
  expect_error(sample_parents(as.data.frame(d)), class = "vortelle_argument_error")
})

test_that("plot draws one sequence and refuses another", {
  d <- decluster(shared_column_model(), shared_column_events(15)$time,
                 type = shared_column_events(15)$type, mark = shared_column_events(15)$mark)
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(d), d)
  expect_error(plot(d, sequence = 2), class = "vortelle_argument_error")
})
