# Print-outs of models with many components.
#
# A model of K components has K^2 amplitudes and decays; at K = 100 a fit's
# coefficients run to 20100 lines.  Beyond getOption("vortelle.print_components")
# components (default 10) models, fits and branching matrices are printed as
# summaries: the size of each matrix, its nonzero entries, the largest ones,
# and where the whole of it is found.

print_in_full <- function(K) {
  limit <- getOption("vortelle.print_components", 10)
  if (!is.numeric(limit) || length(limit) != 1L || is.na(limit))
    arg_error("option 'vortelle.print_components' must be a number of components")
  K <- as.double(K)
  K <= limit
}

# Entries shown of a large matrix.
shown_entries <- 10L

# "a to b, median c" or "all a" for the values of a vector or matrix.
value_range <- function(x, digits) {
  x <- x[!is.na(x)]
  if (!length(x)) return("none")
  r <- signif(range(x), digits)
  if (r[1L] == r[2L]) sprintf("all %s", format(r[1L]))
  else sprintf("%s to %s, median %s", format(r[1L]), format(r[2L]),
               format(signif(stats::median(x), digits)))
}

# One line for a vector of K values.
describe_vector <- function(label, x, digits) {
  cat(sprintf("%s %d values, %s\n", label, length(x), value_range(x, digits)))
}

# A matrix as its size, its count of nonzero entries and the largest of
# them in absolute value, labelled by row and column (with standard errors
# `se` when given).
describe_matrix <- function(label, m, rows, columns, digits, names = c("row", "column"),
                            se = NULL) {
  nonzero <- which(!is.na(m) & m != 0)
  cat(sprintf("%s%d x %d, %d nonzero (%s)", label, nrow(m), ncol(m), length(nonzero),
              value_range(m[nonzero], digits)))
  if (!length(nonzero)) return(cat("\n"))
  top <- nonzero[order(-abs(m[nonzero]))][seq_len(min(shown_entries, length(nonzero)))]
  cat(if (length(top) < length(nonzero)) sprintf("; the %d largest:\n", length(top))
      else "; largest first:\n")
  i <- (top - 1L) %% nrow(m) + 1L
  j <- (top - 1L) %/% nrow(m) + 1L
  table <- data.frame(rows[i], columns[j], format(signif(m[top], digits)))
  names(table) <- c(names, "value")
  if (!is.null(se)) table$se <- format(signif(se[top], 2L))
  print(table, row.names = FALSE, right = TRUE)
}

# The parameters of a large model, matrix by matrix.
describe_large_model <- function(x, digits) {
  components <- model_components(x)
  columns <- kernel_column_names(x)
  if (!identical(components, default_components(x$K)))
    cat(sprintf("components: %s, ... (%d)\n", paste(utils::head(components, 6L), collapse = ", "),
                x$K))
  print_baseline(x, digits)
  describe_matrix("alpha: ", x$alpha, components, columns, digits, c("triggered", "column"))
  cat(sprintf("beta: %d x %d, %s\n", nrow(x$beta), ncol(x$beta), value_range(x$beta, digits)))
  if (!is.null(x$eta))
    describe_matrix("eta: ", x$eta, components, columns, digits, c("triggered", "column"))
  if (any(x$initial_state != 0))
    cat(sprintf("initial state: %d nonzero cells\n", sum(x$initial_state != 0)))
  if (!(x$C == x$K && identical(x$kernel_mapping, as.list(seq_len(x$K)))))
    cat("kernel mapping: columns triggered by each component in x$kernel_mapping\n")
}

# The coefficient table of a large fit's summary: the rows of largest |z|.
print_large_coefficients <- function(table, digits) {
  z <- abs(table[, 3L])
  keep <- order(-ifelse(is.na(z), -1, z))[seq_len(min(2L * shown_entries, nrow(table)))]
  cat(if (length(keep) < nrow(table))
        sprintf("(the %d of %d with the largest |z value|; coef(x) has them all)\n",
                length(keep), nrow(table))
      else "(largest |z value| first)\n")
  print_coefficients(table[keep, , drop = FALSE], digits)
}

# The branching matrix of many components.
describe_large_branching <- function(b, digits, se = TRUE) {
  labels <- rownames(b$matrix)
  describe_matrix("", b$matrix, labels, labels, digits, c("triggered", "by"),
                  se = if (se && !all(is.na(b$se))) b$se)
}
