# Pictures of a branching matrix: a heatmap of mean offspring (who excites
# whom), or the directed graph of the edges above a threshold.

#' @rdname network_fits
#' @export
plot.hawkes_branching <- function(x, type = c("heatmap", "graph"), threshold = 0,
                                  main = NULL, ...) {
  type <- choose_arg(type, c("heatmap", "graph"), "type")
  threshold <- check_number(threshold, "threshold", finite = TRUE)
  G <- x$matrix
  if (type == "heatmap") branching_heatmap(G, if (is.null(main)) "Mean offspring" else main, ...)
  else branching_graph(G, threshold, if (is.null(main)) "Excitation graph" else main, ...)
  invisible(x)
}

# Rows (triggered) run down, columns (triggering) across, as the matrix
# prints; zero cells stay white so that a sparse network reads as one.  Labels
# shrink with the number of components and are thinned to about 50 per axis.
branching_heatmap <- function(G, main, col = NULL, ...) {
  K <- nrow(G)
  labels <- rownames(G)
  if (is.null(labels)) labels <- as.character(seq_len(K))
  top <- max(abs(G), 0)
  if (!(top > 0)) top <- 1
  signed <- any(G < 0)
  if (is.null(col))
    col <- if (signed) grDevices::hcl.colors(41L, "Blue-Red 3")
           else c("white", grDevices::hcl.colors(40L, "YlOrRd", rev = TRUE))
  breaks <- if (signed) seq(-top, top, length.out = length(col) + 1L)
            else c(0, seq(.Machine$double.eps * top, top, length.out = length(col)))
  old <- graphics::par(mar = c(4.5, 4.5, 3, 5.5))
  on.exit(graphics::par(old))
  z <- t(G[rev(seq_len(K)), , drop = FALSE])
  graphics::image(seq_len(K), seq_len(K), z, col = col, breaks = breaks, axes = FALSE,
                  xlab = "triggering component (by)", ylab = "triggered component", main = main,
                  ...)
  every <- max(1L, ceiling(K / 50))
  at <- seq(1L, K, by = every)
  cex <- min(1, max(0.5, 22 / length(at)))
  graphics::axis(1L, at = at, labels = labels[at], las = 2L, cex.axis = cex, tick = FALSE)
  graphics::axis(2L, at = K + 1L - at, labels = labels[at], las = 1L, cex.axis = cex,
                 tick = FALSE)
  graphics::box()
  # A colour bar on the right.
  usr <- graphics::par("usr")
  x0 <- usr[2L] + 0.03 * diff(usr[1:2])
  x1 <- x0 + 0.04 * diff(usr[1:2])
  y <- seq(usr[3L], usr[4L], length.out = length(col) + 1L)
  graphics::rect(x0, y[-length(y)], x1, y[-1L], col = col, border = NA, xpd = NA)
  graphics::text(x1, c(usr[3L], usr[4L]), format(signif(c(if (signed) -top else 0, top), 2L)),
                 pos = 4L, xpd = NA, cex = 0.8)
}

# Components on a circle; an arrow from h to i for every G[i, h] above the
# threshold (self-excitation drawn as a ring around the node), its width
# growing with the mean offspring.
branching_graph <- function(G, threshold, main, ...) {
  K <- nrow(G)
  labels <- rownames(G)
  if (is.null(labels)) labels <- as.character(seq_len(K))
  angle <- pi / 2 - 2 * pi * (seq_len(K) - 1L) / K
  px <- cos(angle)
  py <- sin(angle)
  edges <- which(abs(G) > threshold & G != 0, arr.ind = TRUE)
  old <- graphics::par(mar = c(1, 1, 3, 1))
  on.exit(graphics::par(old))
  graphics::plot(px, py, type = "n", asp = 1, axes = FALSE, xlab = "", ylab = "",
                 xlim = c(-1.25, 1.25), ylim = c(-1.25, 1.25), main = main, ...)
  if (nrow(edges)) {
    value <- abs(G[edges])
    width <- 0.5 + 2.5 * value / max(value)
    colour <- ifelse(G[edges] < 0, "steelblue", "firebrick")
    loop <- edges[, 1L] == edges[, 2L]
    shrink <- 0.94  # arrow heads stop short of the node
    from <- edges[!loop, 2L]
    to <- edges[!loop, 1L]
    if (length(from))
      graphics::arrows(px[from], py[from], px[from] + shrink * (px[to] - px[from]),
                       py[from] + shrink * (py[to] - py[from]), length = if (K > 40) 0.04 else 0.08,
                       lwd = width[!loop], col = grDevices::adjustcolor(colour[!loop], 0.6))
    if (any(loop))
      graphics::symbols(1.08 * px[edges[loop, 1L]], 1.08 * py[edges[loop, 1L]],
                        circles = rep(0.06, sum(loop)), inches = FALSE, add = TRUE,
                        fg = colour[loop], lwd = width[loop])
  }
  graphics::points(px, py, pch = 21, bg = "white", cex = if (K > 40) 0.8 else 1.5)
  cex <- min(1, max(0.4, 15 / K))
  graphics::text(1.17 * px, 1.17 * py, labels, cex = cex, xpd = NA)
}
