# Long paths of large models without the per-cell histories.
#
# The simulation routines return, for every event, the state of all K x C
# kernel cells before and after the jump: 16 K C bytes per event, 160 kB at
# K = C = 100.  A path keeps these cell histories while they fit within
# getOption("vortelle.history_limit") bytes (default 1e9).  A longer path
# keeps its times, types, marks, counts, cumulative marks and the
# intensities before and after each event, and the state after its last
# event (`end_state`); the cell states can be replayed from the events by
# the likelihood routine.  Its chunks are then run as routine calls whose
# histories stay within getOption("vortelle.chunk_bytes") bytes (default
# 8e6), each call's cell histories dropped once its end state is taken.
# The calls continue one another exactly: the same random stream and the
# same events as one long call.

history_names <- c("lambda", "rambda", "lambda_component", "rambda_component")
cell_history_names <- c("lambda_component", "rambda_component")

# Bytes of cell histories per event.
cell_bytes_per_event <- function(model) 16 * model$K * model$C

byte_option <- function(name, default) {
  value <- getOption(name, default)
  if (!is.numeric(value) || length(value) != 1L || is.na(value) || value < 0)
    arg_error(sprintf("option '%s' must be a nonnegative number of bytes", name))
  as.double(value)
}

# TRUE when a path of `events` events keeps its cell histories.
keeps_cells <- function(model, events) {
  events * cell_bytes_per_event(model) <= byte_option("vortelle.history_limit", 1e9)
}

# Events per routine call of a path without cell histories: as many as fit
# the chunk budget with all of the routine's histories, at least one.  Small
# calls are also faster per event: the allocator reuses the memory of the
# previous call's histories, where a large call's histories need fresh
# pages that the system must first clear (at K = C = 100 more time than the
# simulation itself).
history_less_rows <- function(model) {
  row <- 8 * (3 + 4 * model$K + 2 * model$K * model$C)
  as.integer(max(1, min(1e7, floor(byte_option("vortelle.chunk_bytes", 8e6) / row))))
}

# A chunk without its cell histories, keeping the state after its last
# kept event.
drop_cells <- function(chunk, model) {
  if (is.null(chunk$path$end_state) && !is.null(chunk$path$rambda_component))
    chunk$path$end_state <- post_jump_state(chunk$path, chunk$keep + 1L, model)
  chunk$path[cell_history_names] <- NULL
  chunk
}

# Whether the chunks still hold their cell histories.
chunks_keep_cells <- function(chunks) !is.null(chunks[[1L]]$path$rambda_component)

# The chunk of `size` events that run_chunk() would return, made by routine
# calls of at most history_less_rows() events each, without the cell
# histories.  Every call continues from the state after the previous one,
# so the events and the random stream are those of a single call, up to
# the last of the `size` events even past the events kept (a later chunk
# or piece then starts where it would).  `end_state` is the state after the
# last event that `kept(time)` keeps of the times from hi + lo.
run_without_cells <- function(simulate, model, state, counts, sums, size, continued, hi, lo,
                              kept) {
  step <- history_less_rows(model)
  parts <- list()
  done <- 0L
  end_state <- NULL
  repeat {
    ask <- min(step, size - done)
    chunk <- run_chunk(simulate, model, state, counts, sums, ask, continued || done > 0L)
    part <- chunk$path
    rows <- part$generated
    state <- post_jump_state(part, rows, model)
    if (is.null(end_state) && rows > 1L) {
      gaps <- part$inter_arrival[seq_len(rows)]
      time <- chunk_times(gaps, hi, lo)
      keep <- kept(time)
      if (keep < length(time)) {
        end_state <- post_jump_state(part, keep + 1L, model)
      } else {
        lo <- carried_low_part(gaps, hi, lo, time, keep)
        hi <- time[keep]
      }
    }
    counts <- part$N[rows, ]
    sums <- part$Nc[rows, ]
    part[cell_history_names] <- NULL
    parts[[length(parts) + 1L]] <- part
    done <- done + rows - 1L
    if (chunk$stopped || done >= size) break
  }
  path <- join_parts(parts)
  path$end_state <- if (is.null(end_state)) state else end_state
  list(path = path, stopped = chunk$stopped)
}

# One routine result from consecutive calls, each starting at the row the
# previous one ended with.
join_parts <- function(parts) {
  rows <- function(p, first) {
    from <- if (first) 1L else 2L
    seq.int(from, length.out = p$generated - from + 1L)
  }
  vector_of <- function(what)
    unlist(lapply(seq_along(parts), function(k) parts[[k]][[what]][rows(parts[[k]], k == 1L)]),
           use.names = FALSE)
  matrix_of <- function(what)
    do.call(rbind, lapply(seq_along(parts), function(k)
      parts[[k]][[what]][rows(parts[[k]], k == 1L), , drop = FALSE]))
  path <- lapply(c(inter_arrival = "inter_arrival", type = "type", mark = "mark"), vector_of)
  for (what in c("N", "Nc", "lambda", "rambda")) path[[what]] <- matrix_of(what)
  path$generated <- length(path$inter_arrival)
  path
}

# The state after the last event of a path (the initial state if it has
# none), as a K x C matrix.
path_end_state <- function(path) post_jump_state(path, length(path$time) + 1L, path$model)

# The histories of a path that keeps none per cell, replayed through the
# likelihood routine (the same states the simulator had), for drawing.
replayed_histories <- function(x) {
  seq <- with_windows(list(as_sequence(x, x$model)), list(x), NULL, NULL)[[1L]]
  check_path_memory(x$model, length(x$time), "replayed", TRUE)
  seq$end <- NULL
  call_loglik(seq, x$model, infer = TRUE)
}
