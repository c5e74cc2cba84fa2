# Spreading independent sequences over a cluster of R processes.
#
# A fit evaluates the same data many times, so the sequences are sent to the
# workers once (kept in `worker_store` under a key) and each evaluation only
# ships the parameters.  Workers return one value per sequence and the caller
# sums them in sequence order, so a result does not depend on the cluster.

worker_store <- new.env(parent = emptyenv())

cluster_ready <- function(cl) {
  if (!inherits(cl, "cluster"))
    stop("'cl' must be a cluster made by the parallel package (e.g. parallel::makePSOCKcluster)",
         call. = FALSE)
  ok <- tryCatch(unlist(parallel::clusterCall(cl, requireNamespace, "vortelle", quietly = TRUE)),
                 error = function(e) FALSE)
  if (!isTRUE(all(ok)))
    stop("package vortelle cannot be loaded on every worker of 'cl'; give the workers the ",
         "library it is installed in (see .libPaths())", call. = FALSE)
  invisible(cl)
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

worker_put <- function(key, sequences) {
  assign(key, sequences, envir = worker_store)
  TRUE
}

worker_drop <- function(key) {
  if (exists(key, envir = worker_store, inherits = FALSE)) rm(list = key, envir = worker_store)
  TRUE
}

# f(sequence, ...) for each sequence a worker holds under `key`.
worker_apply <- function(key, f, ...) {
  lapply(get(key, envir = worker_store, inherits = FALSE), f, ...)
}

# Sends the sequences to the workers of `cl`, about the same number of events
# to each; returns the nodes used, the storage key, the order that restores
# the sequence order from the workers' results, and close() to drop the data.
spread_sequences <- function(sequences, cl) {
  groups <- split_sequences(vapply(sequences, `[[`, 0L, "events"), length(cl))
  groups <- groups[lengths(groups) > 0L]
  nodes <- cl[seq_along(groups)]
  key <- next_key()
  parallel::clusterApply(nodes, lapply(groups, function(g) sequences[g]), worker_put, key = key)
  list(nodes = nodes, key = key, position = order(unlist(groups)),
       close = function() invisible(try(parallel::clusterCall(nodes, worker_drop, key),
                                         silent = TRUE)))
}

# A handle on the data of one fit: run(...) returns f(sequence, ...) for
# every sequence, in sequence order, computed in this process or, with `cl`,
# on the workers that keep the sequences; close() drops the workers' copies.
data_handle <- function(sequences, cl, f) {
  if (is.null(cl) || length(sequences) < 2L) {
    return(list(run = function(...) lapply(sequences, f, ...),
                close = function() invisible(NULL)))
  }
  store <- spread_sequences(sequences, cl)
  list(run = function(...) {
         parts <- parallel::clusterCall(store$nodes, worker_apply, store$key, f, ...)
         unlist(parts, recursive = FALSE)[store$position]
       },
       close = store$close)
}

# Log-likelihood and analytic score of one converted sequence.
sequence_score <- function(seq, model) call_loglik(seq, model, score = TRUE)
