# The path class: a simulated path assembled from its routine chunks, and
# its methods.

# The post-jump state of a row as a K x C matrix (the history stores the C
# cells of each component side by side).  A path or chunk without cell
# histories has only the state after its last kept event.
post_jump_state <- function(path, row, model) {
  if (is.null(path$rambda_component)) return(path$end_state)
  matrix(path$rambda_component[row, ], model$K, model$C, byrow = TRUE)
}

# The path from its chunks.  A single chunk whose rows are all kept (every
# request for n events up to the chunk size) hands its matrices over as they
# are; otherwise each matrix is allocated once and filled chunk by chunk.
build_path <- function(model, chunks, horizon, marked = TRUE) {
  cells <- chunks_keep_cells(chunks)
  end_state <- chunks[[length(chunks)]]$path$end_state
  time <- if (length(chunks) == 1L) chunks[[1L]]$time
          else unlist(lapply(chunks, `[[`, "time"), use.names = FALSE)
  events <- length(time)
  rows <- seq.int(2L, length.out = events)
  take <- if (length(chunks) == 1L && nrow(chunks[[1L]]$path$N) == events + 1L) {
    # The routine's objects become the path's: taken out of the chunk list so
    # that naming their columns does not copy them.
    routine_path <- chunks[[1L]]$path
    chunks <- NULL
    handed_over(routine_path, rows)
  } else {
    gathered(chunks, events)
  }
  take_vector <- take$vector
  take_matrix <- take$matrix
  # Without a mark function every mark is the 1 that run_chunk() passed.
  path <- list(time = time, type = as.integer(take_vector("type")),
               mark = if (marked) as.double(take_vector("mark")) else rep.int(1, events),
               model = model, horizon = horizon)
  kept <- if (cells) history_names else setdiff(history_names, cell_history_names)
  for (what in kept) path[[what]] <- name_history(take_matrix(what), model, what)
  for (what in c("N", "Nc"))
    path[[what]] <- `colnames<-`(take_matrix(what), component_labels(model, what))
  if (!cells) path$end_state <- end_state
  structure(with_zero_baselines(path, model), class = "hawkes_path")
}

# Takers of a path's vectors and matrices (by name) from the one chunk's
# routine path, each matrix taken out of it so that it is not copied.
handed_over <- function(routine_path, rows) {
  force(routine_path)
  list(vector = function(what)
         if (what == "type") as.integer(routine_path$type)[rows] else routine_path[[what]][rows],
       matrix = function(what) {
         out <- routine_path[[what]]
         routine_path[[what]] <<- NULL
         out
       })
}

# Takers of a path's vectors and matrices (by name) that gather the kept rows
# of all chunks, each matrix allocated once.
gathered <- function(chunks, events) {
  list(vector = function(what)
         unlist(lapply(chunks, function(ch) ch$path[[what]][seq_len(ch$keep) + 1L]),
                use.names = FALSE),
       matrix = function(what) {
         first <- chunks[[1L]]$path[[what]]
         out <- matrix(0, events + 1L, ncol(first))
         out[1L, ] <- first[1L, ]
         at <- 1L
         for (ch in chunks) {
           if (ch$keep) out[at + seq_len(ch$keep), ] <- ch$path[[what]][seq_len(ch$keep) + 1L, ]
           at <- at + ch$keep
         }
         out
       })
}

#' @rdname hsim
#' @export
print.hawkes_path <- function(x, digits = getOption("digits") - 3L, ...) {
  m <- length(x$time)
  window <- path_window(x)
  clock <- path_clock(x)
  cat(sprintf("Hawkes path: %d event%s on [%s, %s] of a %d-component model\n", m,
              if (m == 1L) "" else "s", format_clock(clock, window[1L], digits),
              format_clock(clock, window[2L], digits), x$model$K))
  if (m) {
    counts <- tabulate(x$type, x$model$K)
    names(counts) <- model_components(x$model)
    cat("events per component:\n")
    print(counts)
    shown <- min(m, 6L)
    print(path_frame(x)[seq_len(shown), , drop = FALSE], digits = digits, ...)
    if (m > shown) cat(sprintf("... %d more events\n", m - shown))
  }
  invisible(x)
}

# The window [start, end] of a path on its own scale: from 0 (or the window
# end of the data it continues) to its horizon, or its last event.
path_window <- function(x) {
  m <- length(x$time)
  start <- if (is.null(x$start)) 0 else x$start
  c(start, if (is.na(x$horizon)) if (m) x$time[m] else start else x$horizon)
}

path_clock <- function(x) {
  if (is.null(x$clock)) list(clock = "numeric") else x$clock
}

# Time, type and mark of each event, times on the path's clock and types as
# the components' names when the model names them.
path_frame <- function(x) {
  components <- model_components(x$model)
  type <- if (identical(components, default_components(x$model$K))) x$type
          else factor(components[x$type], levels = components)
  data.frame(time = clock_time(path_clock(x), x$time), type = type, mark = x$mark)
}

# One row per event: time, type, mark and each intensity just before the
# event.  With named components the type is a factor of the names, so that
# the data frame reads back by name; the window and the time unit are kept
# as the attributes "start", "end" and "time_unit" that hawkes_loglik()
# reads, so the data frame has the path's log-likelihood.
#' @rdname hsim
#' @export
as.data.frame.hawkes_path <- function(x, row.names = NULL, optional = FALSE, ...) {
  # A branching path computes its intensities here (event_intensities()).
  lambda <- name_history(event_intensities(x), x$model, "lambda")
  out <- cbind(path_frame(x), lambda[-1L, , drop = FALSE])
  if (!is.null(row.names)) row.names(out) <- row.names
  clock <- path_clock(x)
  window <- path_window(x)
  attr(out, "start") <- clock_time(clock, window[1L])
  if (!is.na(x$horizon)) attr(out, "end") <- clock_time(clock, window[2L])
  if (!is.null(clock$time_unit)) attr(out, "time_unit") <- clock$time_unit
  out
}

# Intensity of each component over time, drawn exactly at any zoom (see
# draw_intensity()), with the events of that component along the time axis.
#' @rdname hsim
#' @export
plot.hawkes_path <- function(x, which = seq_len(x$model$K), points = 2000L, xlim = NULL, ...) {
  m <- length(x$time)
  if (!m) abort("the path has no events to plot", class = "vortelle_data_error")
  model <- x$model
  clock <- path_clock(x)
  w <- path_intensity_window(x)
  range <- plot_range(xlim, clock, w)
  colour <- grDevices::hcl.colors(max(model$K, 2L), "Dark 3")
  with_panels(c(length(which), 1L), for (i in which)
    draw_intensity(model, w, i, range, points, clock,
                   list(type = "l", col = colour[i], xlab = time_label(clock),
                        ylab = paste("intensity", model_components(model)[i])), list(...)))
  invisible(x)
}
