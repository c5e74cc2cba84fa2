# Simulation by branching.
#
# With nonnegative jumps, no impact function and marks drawn independently of
# the past, a Hawkes process is a Poisson cluster process: immigrants arrive
# as a Poisson process of the baseline (plus the decaying intensity of the
# carried state), and every event, independently of all others, has a
# Poisson number of children of each kernel cell with mean jump / beta,
# each child after an exponential delay of that cell's decay.  The whole
# path is then drawn generation by generation with vectorised rpois, rexp
# and runif over all parents of all paths at once, instead of event by
# event.  Children after the horizon are dropped with their descendants.
#
# Events travel as a list of equal-length vectors: path (1..nsim), time,
# type and mark.

# hsim(method = "branching"): one path to `horizon`, cut after its n-th
# event when `n` is given.
branching_hsim <- function(model, n, horizon, mark, impact) {
  if (is.null(horizon))
    arg_error("method = \"branching\" simulates up to a 'horizon'; give 'horizon' ",
              "(with 'n' too, the path stops at its n-th event)")
  check_request(model, n, horizon, NULL, NULL)
  law <- branching_mark_law(model, mark, impact)
  ev <- branching_events(model, horizon, 1L, law)
  # Like the exact simulator, a path that reaches its n events is observed
  # up to its n-th event.
  if (!is.null(n) && length(ev$time) >= n) {
    keep <- seq_len(n)
    ev <- lapply(ev, `[`, keep)
    horizon <- NA_real_
  }
  branching_path(model, ev, horizon, law$marked)
}

# A branching path: its events, the model and the horizon.  The intensities
# at the events are computed when asked for (event_intensities()).
branching_path <- function(model, ev, horizon, marked) {
  structure(list(time = ev$time, type = ev$type,
                 mark = if (marked) ev$mark else rep.int(1, length(ev$time)),
                 model = model, horizon = horizon),
            class = "hawkes_path")
}

# The law of the marks, checked against the cluster construction: what is
# known of the marks (their range and mean per component) and a sampler
# draw(type) of one independent mark for each event of components `type`.
# A mark function of no arguments, or of the component, is a draw made in
# the course of an event-by-event simulation and may read the past: it is
# refused.  Every jump alpha + eta (m - 1) must be nonnegative.
branching_mark_law <- function(model, mark, impact) {
  if (!is.null(impact))
    abort("method = \"branching\" needs events that excite independently of the past; ",
          "an 'impact' function is simulated with method = \"exact\"",
          class = "vortelle_unsupported")
  K <- model$K
  law <- mark_law(mark, K)
  law$bounds <- jump_mark_bounds(model)
  if (!is.null(law$lower)) check_mark_range(law, law$lower, law$upper, seq_len(K))
  law$mean <- if (is.null(law$mean)) probed_mark_mean(law$draw, K) else law$mean
  check_cluster_growth(model, law$mean)
  law
}

mark_law <- function(mark, K) {
  ones <- rep(1, K)
  if (is.null(mark))
    return(list(draw = function(type) rep.int(1, length(type)), lower = ones, upper = ones,
                mean = ones, marked = FALSE))
  if (is.function(mark)) return(function_mark_law(mark))
  pool <- if (is.list(mark) && !is.object(mark)) mark else list(mark)
  if (!is_mark_pool(pool, K))
    arg_error(sprintf(paste("'mark' must be a function, a vector of finite marks or a list of",
                            "%d such vectors, one per component"), K))
  pool <- lapply(rep_len(pool, K), function(v) if (length(v)) as.double(v) else 1)
  list(draw = function(type) resampled_marks(pool, type),
       lower = vapply(pool, min, 0), upper = vapply(pool, max, 0),
       mean = vapply(pool, mean, 0), marked = TRUE)
}

function_mark_law <- function(mark) {
  if (!"n" %in% names(formals(mark)))
    abort("method = \"branching\" draws marks independently of the past: give 'mark' as a ",
          "vector of marks to resample, a list of them per component, or a function(n) ",
          "returning n marks; a mark function of no arguments or of 'component' is ",
          "simulated with method = \"exact\"", class = "vortelle_unsupported")
  list(draw = vector_mark_draw(mark), marked = TRUE)
}

# One vector of finite marks, or one per component.
is_mark_pool <- function(pool, K) {
  (length(pool) == 1L || length(pool) == K) &&
    all(vapply(pool, function(v) is.numeric(v) && !is.object(v) && all(is.finite(v)), NA))
}

# Marks of events of components `type`, each drawn from its component's pool.
resampled_marks <- function(pool, type) {
  out <- numeric(length(type))
  for (k in unique(type)) {
    at <- which(type == k)
    v <- pool[[k]]
    out[at] <- v[sample.int(length(v), length(at), replace = TRUE)]
  }
  out
}

# A vectorised mark function with its value checked.
vector_mark_draw <- function(mark) {
  function(type) {
    n <- length(type)
    if (!n) return(numeric(0))
    value <- mark(n = n)
    if (!is.numeric(value) || is.object(value) || length(value) != n || !all(is.finite(value)))
      abort(sprintf("hsim: 'mark' returned %s for n = %d; it must return n finite marks",
                    describe_value(value), n), class = "vortelle_callback_error")
    as.double(value)
  }
}

# Mean mark of a sampler, from a fixed seed so that the path's stream is
# untouched.
probed_mark_mean <- function(draw, K, draws = 1024L) {
  with_fixed_seed(1L, rep(mean(draw(rep.int(1L, draws))), K))
}

# The marks of events of each component whose jumps are all nonnegative: a
# K x 2 matrix of lower and upper bounds (an empty interval when alpha < 0
# on a cell that marks do not move).
jump_mark_bounds <- function(model) {
  out <- matrix(c(-Inf, Inf), model$K, 2L, byrow = TRUE)
  for (j in seq_len(model$K)) {
    cols <- model$kernel_mapping[[j]]
    a <- as.vector(model$alpha[, cols])
    e <- if (is.null(model$eta)) a * 0 else as.vector(model$eta[, cols])
    if (any(e == 0 & a < 0)) out[j, ] <- c(Inf, -Inf)
    if (any(e > 0)) out[j, 1L] <- max(out[j, 1L], 1 - a[e > 0] / e[e > 0])
    if (any(e < 0)) out[j, 2L] <- min(out[j, 2L], 1 - a[e < 0] / e[e < 0])
  }
  out
}

check_mark_range <- function(law, lower, upper, type) {
  b <- law$bounds
  bad <- outside_mark_bounds(b, lower, upper, type)
  if (!any(bad)) return(invisible())
  j <- type[which(bad)[1L]]
  abort(sprintf(paste("method = \"branching\" needs nonnegative jumps alpha + eta (m - 1);",
                      "an event of component %s with mark %s has a negative jump"),
                j, format(if (lower[which(bad)[1L]] < b[j, 1L]) lower[which(bad)[1L]]
                          else upper[which(bad)[1L]])),
        class = "vortelle_unsupported")
}

# Whether marks from `lower` to `upper` of events of components `type` leave
# the bounds of jump_mark_bounds().
outside_mark_bounds <- function(bounds, lower, upper, type) {
  lower < bounds[type, 1L] | upper > bounds[type, 2L]
}

# A cluster process needs finite clusters: mean offspring matrix of spectral
# radius below 1.
check_cluster_growth <- function(model, mark_mean) {
  radius <- largest_modulus(offspring_matrix(model, mark_mean))
  if (radius < 1) return(invisible())
  abort(sprintf(paste("hsim: the model is explosive (spectral radius of the branching matrix",
                      "%s): its clusters are not finite, and method = \"branching\" needs a",
                      "radius below 1; simulate it with method = \"exact\""),
                format(signif(radius, 4L))),
        class = c("vortelle_explosive", "vortelle_too_large"))
}

# Events of `nsim` paths on [0, horizon], sorted by path and time.
branching_events <- function(model, horizon, nsim, law) {
  first <- join_events(list(immigrants(model, horizon, nsim),
                            state_offspring(model, horizon, nsim)))
  first <- thinned_first_generation(model, first)
  cells <- offspring_cells(model, law$marked)
  generations <- list()
  parents <- first
  while (length(parents$time)) {
    parents$mark <- law$draw(parents$type)
    if (is.null(law$lower) && length(parents$mark))
      check_mark_range(law, parents$mark, parents$mark, parents$type)
    generations[[length(generations) + 1L]] <- parents
    parents <- children(parents, cells, horizon)
  }
  ev <- join_events(generations)
  ord <- order(ev$path, ev$time)
  lapply(ev, `[`, ord)
}

no_events <- function() list(path = integer(0), time = numeric(0), type = integer(0))

join_events <- function(parts) {
  if (!length(parts)) return(c(no_events(), list(mark = numeric(0))))
  what <- names(parts[[1L]])
  `names<-`(lapply(what, function(w) unlist(lapply(parts, `[[`, w), use.names = FALSE)), what)
}

# Immigrants of the baseline: per path, component and piece a Poisson count
# spread uniformly over the piece.
immigrants <- function(model, horizon, nsim) {
  p <- baseline_pieces(model, horizon)
  K <- model$K
  from <- p$at[-length(p$at)]
  len <- diff(p$at)
  # Counts in the order component, piece, path.
  mean <- rep(as.vector(p$mu * rep(len, each = K)), nsim)
  count <- stats::rpois(length(mean), mean)
  piece <- rep(rep(rep(seq_along(len), each = K), nsim), count)
  list(path = rep(rep(seq_len(nsim), each = K * length(len)), count),
       time = from[piece] + stats::runif(length(piece)) * len[piece],
       type = rep(rep(seq_len(K), length(len) * nsim), count))
}

# Events of the carried state's positive cells: cell (k, c) gives a Poisson
# process of intensity S0 exp(-beta t), its count Poisson with mean
# S0 (1 - exp(-beta H)) / beta and its times by inversion of the truncated
# exponential law.
state_offspring <- function(model, horizon, nsim) {
  S0 <- model$initial_state
  cell <- which(S0 > 0)
  if (!length(cell)) return(no_events())
  b <- model$beta[cell]
  reach <- -expm1(-b * horizon)
  count <- stats::rpois(length(cell) * nsim, rep(S0[cell] * reach / b, nsim))
  at <- rep(rep(seq_along(cell), nsim), count)
  list(path = rep(rep(seq_len(nsim), each = length(cell)), count),
       time = pmin(-log1p(-stats::runif(length(at)) * reach[at]) / b[at], horizon),
       type = as.integer((cell[at] - 1L) %% model$K + 1L))
}

# With negative cells in the carried state the first generation above comes
# from the larger intensity mu + the positive cells' part; thinning keeps an
# event at t with probability (mu + S0 exp(-beta t) summed over all cells)
# / (mu + the same over the positive cells), the law of the true first
# generation.
thinned_first_generation <- function(model, first) {
  S0 <- model$initial_state
  if (all(S0 >= 0) || !length(first$time)) return(first)
  mu <- baseline_at(model, first$time)[cbind(seq_along(first$time), first$type)]
  decay <- exp(-model$beta[first$type, , drop = FALSE] * first$time)
  full <- mu + rowSums(S0[first$type, , drop = FALSE] * decay)
  bound <- mu + rowSums(pmax(S0[first$type, , drop = FALSE], 0) * decay)
  if (any(full < 0))
    abort("hsim: the initial state makes an intensity negative; it is not an admissible state",
          class = "vortelle_inadmissible_state")
  keep <- stats::runif(length(full)) * bound <= full
  lapply(first, `[`, keep)
}

# The kernel cells that events of each component feed, stacked component
# after component: for the cell (k, c) of an event of j, the child's type k,
# its decay beta[k, c] and the mean count (alpha + eta (m - 1)) / beta as
# base + slope (m - 1).  `first`/`size` locate component j's cells.  Cells
# that never have children are left out.
offspring_cells <- function(model, marked) {
  K <- model$K
  parts <- lapply(seq_len(K), function(j) {
    cols <- model$kernel_mapping[[j]]
    beta <- as.vector(model$beta[, cols])
    base <- as.vector(model$alpha[, cols]) / beta
    slope <- if (marked && !is.null(model$eta)) as.vector(model$eta[, cols]) / beta
             else base * 0
    live <- base != 0 | slope != 0
    list(type = rep(seq_len(K), length(cols))[live], rate = beta[live], base = base[live],
         slope = slope[live])
  })
  size <- vapply(parts, function(p) length(p$rate), 0L)
  out <- join_events(parts)
  out$size <- size
  out$first <- cumsum(c(0L, size[-K])) + 1L
  out$total <- vapply(parts, function(p) sum(p$base), 0)
  out$cumulative <- cumsum(out$base)
  out$marked <- any(out$slope != 0)
  out
}

# The children of every parent (all paths at once) up to the horizon.
children <- function(parents, cells, horizon) {
  at <- if (cells$marked) children_by_cell(parents, cells)
        else children_by_total(parents, cells)
  time <- parents$time[at$parent] + stats::rexp(length(at$cell), cells$rate[at$cell])
  keep <- time <= horizon
  list(path = parents$path[at$parent][keep], time = time[keep],
       type = cells$type[at$cell][keep])
}

# Without mark effects every parent of j has a Poisson number of children
# with mean total[j], each in cell c of j with probability base[c] /
# total[j]: drawn by locating a uniform on the cumulative base of all cells
# (component j's cells form the stretch from first[j]).
children_by_total <- function(parents, cells) {
  j <- parents$type
  count <- stats::rpois(length(j), cells$total[j])
  parent <- rep.int(seq_along(j), count)
  j <- j[parent]
  before <- cells$cumulative[cells$first[j]] - cells$base[cells$first[j]]
  u <- before + stats::runif(length(j)) * cells$total[j]
  cell <- findInterval(u, cells$cumulative) + 1L
  # Rounding at the ends of a stretch cannot leave component j's cells.
  cell <- pmin(pmax(cell, cells$first[j]), cells$first[j] + cells$size[j] - 1L)
  list(parent = parent, cell = cell)
}

# With mark effects each parent's mean per cell depends on its mark: one
# Poisson count per parent and cell it feeds.
children_by_cell <- function(parents, cells) {
  j <- parents$type
  size <- cells$size[j]
  parent <- rep.int(seq_along(j), size)
  cell <- sequence(size) + rep.int(cells$first[j], size) - 1L
  mean <- pmax(cells$base[cell] + cells$slope[cell] * (parents$mark[parent] - 1), 0)
  count <- stats::rpois(length(mean), mean)
  list(parent = rep.int(parent, count), cell = rep.int(cell, count))
}

# The intensity of every component just before each event of a path (row 1
# at time 0, as a path's `lambda`): kept by an exact path, computed for a
# branching one column by column.  The likelihood routine would give it only
# with every cell's history (2 K C numbers per event written, 250 us per
# event at K = C = 100); here the state of cell (k, c) before each event is
# S0 exp(-beta t) + alpha A + eta B, with A and B decayed sums of the
# events that trigger column c (decayed_sum()), shared by the cells of the
# column with one decay, so a sparse model costs its live cells only.
event_intensities <- function(x) {
  if (!is.null(x$lambda)) return(x$lambda)
  model <- x$model
  # On the model's clock: a continuation of a fit starts at the window end.
  t <- c(0, x$time - path_window(x)[1L])
  type <- c(0L, x$type)
  lambda <- baseline_at(model, t)
  eta <- if (is.null(model$eta)) 0 * model$alpha else model$eta
  S0 <- model$initial_state
  feeds <- column_feeds(model)
  for (c in seq_len(model$C)) {
    source <- feeds[type + 1L, c]
    for (b in unique(model$beta[, c])) {
      k <- which(model$beta[, c] == b & (model$alpha[, c] != 0 | eta[, c] != 0 | S0[, c] != 0))
      terms <- cell_terms(t, b, source, c(1, x$mark), S0[k, c], model$alpha[k, c], eta[k, c])
      if (length(terms)) lambda[, k] <- add_terms(lambda[, k, drop = FALSE], terms)
    }
  }
  lambda
}

# Intensities `lambda` of some components with the terms of their cells
# added (each a function of time times one coefficient per component).
add_terms <- function(lambda, terms) {
  for (term in terms)
    for (i in seq_len(ncol(lambda))) lambda[, i] <- lambda[, i] + term[[1L]] * term[[2L]][i]
  lambda
}

# feeds[h + 1, c]: events of component h jump column c (row 1: time 0).
column_feeds <- function(model) {
  feeds <- matrix(FALSE, model$K + 1L, model$C)
  for (h in seq_len(model$K)) feeds[h + 1L, model$kernel_mapping[[h]]] <- TRUE
  feeds
}

# The terms of the cells of one column with decay b that are not zero: each
# a function of time and the cells' coefficients (initial state, amplitude,
# mark effect), for the events `source` that trigger the column; none when
# there are no such cells.
cell_terms <- function(t, b, source, mark, S0, alpha, eta) {
  if (!length(S0)) return(list())
  terms <- list(if (any(S0 != 0)) list(exp(-b * t), S0),
                if (any(alpha != 0)) list(decayed_sum(t, b, source), alpha),
                if (any(eta != 0)) list(decayed_sum(t, b, source * (mark - 1)), eta))
  Filter(Negate(is.null), terms)
}

# sum_{j < i} w_j exp(-b (t_i - t_j)) for every i (t nondecreasing), as
# cumulative sums scaled to the start tau of blocks of time 600 / b, short
# enough that exp(b (t - tau)) stays finite; the sum of the earlier blocks
# is carried over decayed to the next block's start.  (The blocks are found
# once: findInterval() would check the whole of t for order at every call.)
decayed_sum <- function(t, b, w) {
  width <- 600 / b
  block <- floor((t - t[1L]) / width)
  ends <- c(which(diff(block) != 0), length(t))
  out <- numeric(length(t))
  carry <- 0
  from <- 1L
  for (to in ends) {
    rows <- from:to
    tau <- t[1L] + block[from] * width
    g <- exp(b * (t[rows] - tau))
    sums <- carry + cumsum(w[rows] * g)
    out[rows] <- c(carry, sums[-length(rows)]) / g
    if (to < length(t)) carry <- sums[length(rows)] * exp(-b * (t[1L] + block[to + 1L] * width - tau))
    from <- to + 1L
  }
  out
}
