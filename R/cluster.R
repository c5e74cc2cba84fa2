# Spreading independent sequences over a cluster of R processes.
#
# A fit evaluates the same data many times, so the sequences, the function
# that evaluates one sequence and its constant arguments (a parameter map)
# are sent to the workers once (kept in `worker_store` under a key) and each
# evaluation only ships the parameters.  Workers return one value per
# sequence and the caller sums them in sequence order, so a result does not
# depend on the cluster.
#
# Calls go through the parallel package's exported clusterCall() and
# clusterApply().  Every call carries a fresh tag, and the worker returns it
# with the value.  A call cut short by a user interrupt leaves results in the
# sockets, and a worker that died cannot be revived: either way the cluster
# is refused from then on, with a message saying that it must be made anew,
# so that no result is ever read by a call it does not belong to.

worker_store <- new.env(parent = emptyenv())

# Checks that `cl` can serve: a live cluster whose workers have the package,
# which is attached there so that parameter maps see its functions as they
# do in the session that made them.
cluster_ready <- function(cl) {
  if (!inherits(cl, "cluster"))
    abort("'cl' must be a cluster made by the parallel package (e.g. parallel::makePSOCKcluster)",
          class = "vortelle_cluster_error")
  if (!length(cl)) abort("'cl' has no workers", class = "vortelle_cluster_error")
  if (!all(vapply(cl, node_open, NA)))
    abort("'cl' has been stopped or has lost its connections; make a new cluster",
          class = "vortelle_cluster_error")
  ok <- unlist(cluster_call(cl, base::requireNamespace, "vortelle", quietly = TRUE))
  if (!isTRUE(all(ok)))
    abort("the workers of 'cl' cannot load package vortelle; give them the library it is ",
          "installed in (e.g. parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths()))",
          class = "vortelle_cluster_error")
  cluster_call(cl, attach_package)
  invisible(cl)
}

# Runs on a worker (from the base environment, so it needs nothing else).
attach_package <- function() {
  if (!"package:vortelle" %in% search()) attachNamespace("vortelle")
  TRUE
}
environment(attach_package) <- baseenv()

# A node whose connection is closed or destroyed (parallel::stopCluster)
# cannot serve; nodes without a connection of their own are taken as open.
node_open <- function(node) {
  con <- node$con
  if (is.null(con) || !inherits(con, "connection")) return(TRUE)
  isTRUE(tryCatch(isOpen(con), error = function(e) FALSE))
}

# The error for a failed exchange with the workers: a `lost` connection
# means a dead worker; anything else failed on a worker that is still alive.
cluster_failure <- function(e, lost) {
  message <- conditionMessage(e)
  if (lost)
    abort(sprintf("a worker of 'cl' died or lost its connection (%s); stop the cluster ",
                  message), "and make a new one", class = "vortelle_cluster_error")
  abort("a worker of 'cl' failed: ", message, class = "vortelle_cluster_error")
}

# Whether the worker at the other end of a node's socket has closed it.
# Between calls nothing is left to read unless a call was cut short (then the
# cluster is refused anyway, see cluster_call()), so a socket that is
# readable is at its end.  Nodes without a socket are taken as alive.
peer_closed <- function(node) {
  con <- node$con
  inherits(con, "sockconn") && isTRUE(socketSelect(list(con), timeout = 0))
}

# fun(...) on every node (fun(each[[i]], ...) on node i when `each` is
# given), through the parallel package's exported calls, evaluated under a
# tag that the value must carry back; the values in node order.
#
# A call that does not come back whole (a user interrupt while the workers
# compute, a broken connection) may leave results in the sockets, where the
# next call would read them as its own: the cluster is marked, and every
# later call is refused.  A dead worker is named before anything is sent to
# it.
# (Argument names start with a dot where they pass through to functions
# whose own arguments are `fun` and `x`.)
cluster_call <- function(nodes, .fun, ..., .each = NULL) {
  check_usable(nodes)
  tag <- next_key()
  finished <- FALSE
  on.exit(if (!finished) mark_cut_short(nodes))
  replies <- tryCatch(
    if (is.null(.each)) parallel::clusterCall(nodes, tagged_call, tag, .fun, ...)
    else parallel::clusterApply(nodes, .each, tagged_each, .tag = tag, .fun = .fun, ...),
    error = function(e) {
      cluster_failure(e, lost = !all(vapply(nodes, node_open, NA)) ||
                        any(vapply(nodes, peer_closed, NA)) ||
                        grepl("connection", conditionMessage(e), fixed = TRUE))
    })
  finished <- TRUE
  lapply(replies, function(reply) {
    if (!is.list(reply) || !identical(reply$tag, tag)) {
      # This call's own results are still to come.
      mark_cut_short(nodes)
      abort("a worker of 'cl' answered another call; stop the cluster and make a new one",
            class = "vortelle_cluster_error")
    }
    for (w in reply$warnings) relay(w)
    if (!is.null(reply$error)) relay(reply$error)
    reply$value
  })
}

tagged_each <- function(each, .tag, .fun, ...) tagged_call(.tag, .fun, each, ...)

# Refuses a cluster that a call left with results to come, or one of whose
# workers has died.
check_usable <- function(nodes) {
  for (node in nodes) {
    if (peer_closed(node))
      abort("a worker of 'cl' died or lost its connection (its socket is closed); stop the ",
            "cluster and make a new one", class = "vortelle_cluster_error")
    key <- connection_key(node$con)
    if (!is.null(key) && exists(key, envir = cut_short))
      abort("a call on 'cl' was cut short (interrupted, or failed) and may have left results ",
            "to come; stop the cluster and make a new one", class = "vortelle_cluster_error")
  }
}

# Connections whose last call did not come back whole.
cut_short <- new.env(parent = emptyenv())

mark_cut_short <- function(nodes) {
  for (node in nodes) {
    key <- connection_key(node$con)
    if (!is.null(key)) assign(key, TRUE, envir = cut_short)
  }
}

connection_key <- function(con) {
  if (!inherits(con, "sockconn")) return(NULL)
  id <- attr(con, "conn_id")
  if (is.null(id)) NULL else paste(format(id), summary(con)$description)
}

# Runs on a worker: errors and warnings come back as values (the condition
# objects themselves), so the caller can tell a failing evaluation from a
# failing worker and signal them again as they were raised.
tagged_call <- function(.tag, .fun, ...) {
  held <- list()
  hold <- function(w) {
    held[[length(held) + 1L]] <<- w
    invokeRestart("muffleWarning")
  }
  tryCatch({
    value <- withCallingHandlers(.fun(...), warning = hold)
    list(tag = .tag, value = value, warnings = held)
  }, error = function(e) list(tag = .tag, error = e, warnings = held))
}

# Runs on a worker: the value of `expr`, with the errors and warnings it
# raises marked with `fields` (the sequence or component they concern).
with_fields <- function(expr, fields) {
  withCallingHandlers(expr,
    error = function(e) abort(e, class = NULL, fields = fields),
    warning = function(w) {
      warn(w, class = NULL, fields = fields)
      invokeRestart("muffleWarning")
    })
}

# lapply(X, fun, ...) over the workers of `cl`, X cut into one contiguous
# run per worker; the values in the order of X.  The conditions of element
# k carry its position as the field `.field` ("sequence", "component").
cluster_lapply <- function(cl, X, fun, ..., .field) {
  runs <- parallel::splitIndices(length(X), min(length(cl), length(X)))
  parts <- cluster_call(cl[seq_along(runs)], lapply_runs, .per_element = fun, .field = .field, ...,
                        .each = lapply(runs, function(r) list(x = X[r], at = r)))
  unlist(parts, recursive = FALSE)
}

lapply_runs <- function(run, .per_element, .field, ...) {
  Map(function(x, at) apply_marked(x, at, .field, .per_element, ...), run$x, run$at)
}

# fun(x, ...), its conditions marked with `field` = `at`.
apply_marked <- function(x, at, field, fun, ...) {
  with_fields(fun(x, ...), stats::setNames(list(at), field))
}

# Splits sequence indices into one group per worker, balancing event counts.
split_sequences <- function(sizes, workers) {
  load <- numeric(workers)
  group <- integer(length(sizes))
  for (s in order(sizes, decreasing = TRUE)) {
    w <- which.min(load)
    group[s] <- w
    load[w] <- load[w] + sizes[s] + 1
  }
  lapply(seq_len(workers), function(w) which(group == w))
}

# A fresh storage key (no random numbers: a fit leaves the R seed alone).
next_key <- local({
  count <- 0
  function() {
    count <<- count + 1
    sprintf("data%d.%.0f", Sys.getpid(), count)
  }
})

worker_put <- function(part, key, evaluate, constants) {
  assign(key, list(sequences = part$sequences, at = part$at, evaluate = evaluate,
                   constants = constants), envir = worker_store)
  TRUE
}

worker_drop <- function(key) {
  if (exists(key, envir = worker_store, inherits = FALSE)) rm(list = key, envir = worker_store)
  TRUE
}

# f(sequence, ..., <own>, constants) for each sequence a worker holds under
# `key` (`own`: arguments by sequence, data_handle()); the conditions carry
# the sequence's position in the data as `sequence` (for a chunk of a
# sequence, that sequence's).
worker_apply <- function(key, ..., .own = list()) {
  job <- get(key, envir = worker_store, inherits = FALSE)
  Map(function(seq, at) {
    if (!is.null(seq$place)) at <- seq$place[["sequence"]]
    with_fields(do.call(job$evaluate, c(list(seq, ...), .own, job$constants)),
                list(sequence = at))
  }, job$sequences, job$at)
}

worker_apply_own <- function(own, key, ...) worker_apply(key, ..., .own = own)

# Sends the sequences, `f` and its constant arguments to the workers of
# `cl`, about the same number of events to each; returns the nodes used, the
# storage key, the order that restores the sequence order from the workers'
# results, and close() to drop the data.
spread_sequences <- function(sequences, cl, f, constants = list()) {
  groups <- split_sequences(vapply(sequences, `[[`, 0L, "events"), length(cl))
  groups <- groups[lengths(groups) > 0L]
  nodes <- cl[seq_along(groups)]
  key <- next_key()
  cluster_call(nodes, worker_put, key = key, evaluate = f, constants = constants,
               .each = lapply(groups, function(g) list(sequences = sequences[g], at = g)))
  list(nodes = nodes, key = key, groups = groups, position = order(unlist(groups)),
       close = function() invisible(try(cluster_call(nodes, worker_drop, key), silent = TRUE)))
}

# A handle on the data of one fit: run(...) returns f(sequence, ..., <constants>)
# for every sequence, in sequence order, computed in this process or, with
# `cl`, on the workers that keep the sequences; close() drops the workers'
# copies.  `constants` are further arguments of f that stay the same for the
# whole fit (a parameter map); they travel to the workers once.  Each run is
# one evaluation of the fit's progress (progress_count()); quiet(...) is a
# run that is not (a part of an evaluation).
#
# `.own` in a run: named arguments of f given as lists with one element per
# sequence (the start states of chunks), of which a worker is sent the
# elements of its own sequences only (the others NULL): what travels to each
# worker then stays the same as the workers grow in number.
data_handle <- function(sequences, cl, f, constants = list()) {
  progress <- progress_count("evaluation")
  if (is.null(cl) || length(sequences) < 2L) {
    # One sequence without constants (a fit of one path) is called directly:
    # the fit evaluates it many times.
    each <- if (length(sequences) == 1L && !length(constants)) {
      seq <- sequences[[1L]]
      function(..., .own = NULL) list(if (is.null(.own)) f(seq, ...)
                                      else do.call(f, c(list(seq, ...), .own)))
    } else function(..., .own = NULL) {
      lapply(sequences, function(seq) do.call(f, c(list(seq, ...), .own, constants)))
    }
    store <- list(close = function() invisible(NULL))
  } else {
    store <- spread_sequences(sequences, cl, f, constants)
    each <- function(..., .own = NULL) {
      parts <- if (is.null(.own)) cluster_call(store$nodes, worker_apply, store$key, ...)
        else cluster_call(store$nodes, worker_apply_own, store$key, ...,
                          .each = lapply(store$groups, function(g) lapply(.own, function(v) {
                            v[-g] <- list(NULL)
                            v
                          })))
      unlist(parts, recursive = FALSE)[store$position]
    }
  }
  list(run = function(...) {
         value <- each(...)
         progress$tick()
         value
       },
       quiet = each,
       close = function() {
         progress$done()
         store$close()
       })
}

# Log-likelihood and analytic score of one converted sequence.
sequence_score <- function(seq, model) call_loglik(seq, model, score = TRUE)

# lapply over the row jobs: on the workers of a parallel cluster `cl`, else
# through the future plan when one with several workers is set (and the
# future.apply package is there), else in this process.  Wherever a row
# runs, its conditions carry its component as `component`.
run_rows <- function(jobs, cl, fun, ...) {
  if (!is.null(cl)) return(cluster_lapply(cl, jobs, fun, ..., .field = "component"))
  if (future_workers() > 1L)
    return(future.apply::future_mapply(apply_marked, jobs, seq_along(jobs),
                                       MoreArgs = list(field = "component", fun = fun, ...),
                                       SIMPLIFY = FALSE, future.seed = NULL,
                                       future.packages = "vortelle"))
  Map(apply_marked, jobs, seq_along(jobs), MoreArgs = list(field = "component", fun = fun, ...))
}

future_workers <- function() {
  if (!requireNamespace("future.apply", quietly = TRUE) ||
      !requireNamespace("future", quietly = TRUE)) return(1L)
  as.integer(future::nbrOfWorkers())
}
