# Integrals of an exponential decay over an interval.

# Integrated decay of a cell over an interval of length dt: (1 - exp(-beta dt)) / beta,
# written with expm1 so that short intervals keep their digits.
integrated_decay <- function(beta, dt) ifelse(beta * dt == 0, dt, -expm1(-beta * dt) / beta)

# d/dx of (1 - exp(-x)) / x; its series where the closed form cancels.
tail_slope <- function(x) {
  out <- (expm1(-x) * (1 + x) + x) / x^2
  small <- x < 1e-2
  if (any(small)) {
    y <- x[small]
    out[small] <- -1 / 2 + y / 3 - y^2 / 8 + y^3 / 30 - y^4 / 144
  }
  out
}
