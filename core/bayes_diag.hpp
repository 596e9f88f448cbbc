#pragma once
// The algebra behind the Bayesian diagnostics of a fitted model: shrinkage
// per term, effective number of parameters, posterior correlations and the
// condition number of the design. Free of Python; matrices are row-major.

#include <Eigen/Dense>

#include <cstddef>
#include <stdexcept>

namespace core {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Raised when (A + lambda I) has an exactly zero pivot, as LAPACK's
// LU solve reports a singular matrix.
struct SingularMatrix : std::runtime_error {
  SingularMatrix() : std::runtime_error("Singular matrix") {}
};

// Raised for a design with non-finite entries, whose singular values are
// undefined (LAPACK's SVD reports that it did not converge).
struct SvdNotConverged : std::runtime_error {
  SvdNotConverged() : std::runtime_error("SVD did not converge") {}
};

struct BayesDiagnostics {
  Eigen::VectorXd shrink;  // diagonal of S = (A + lambda I)^-1 A, A = alpha D'D
  double gamma = 0.0;      // trace of S
  RowMatrix corr;          // sigma / outer(sd, sd)
  double cond = 0.0;       // largest / smallest singular value of D; inf when the smallest is not > 0
};

// D: rows x k design, sigma: k x k posterior covariance, both row-major.
// Throws SingularMatrix for a singular (A + lambda I), then SvdNotConverged
// for a design that is not finite.
BayesDiagnostics bayes_diagnostics(const double* D, std::size_t rows, std::size_t k, double alpha, double lambda,
                                   const double* sigma);

}  // namespace core
