/*
 * Maps the caller's row-major arrays without copying and derives shrinkage, its trace,
 * correlations and the condition number from them. The linear solve comes before the singular
 * values, so a singular matrix is reported ahead of a non-finite design.
 */
#include "core/bayes_diag.hpp"

#include <cmath>
#include <limits>

namespace core {

BayesDiagnostics bayes_diagnostics(const double* D, std::size_t rows, std::size_t k, double alpha, double lambda,
                                   const double* sigma) {
  const auto r = static_cast<Eigen::Index>(rows);
  const auto kk = static_cast<Eigen::Index>(k);
  Eigen::Map<const RowMatrix> design(D, r, kk);
  Eigen::Map<const RowMatrix> cov(sigma, kk, kk);

  BayesDiagnostics out;
  // S solves (A + lambda I) S = A by an LU solve with partial pivoting; an
  // exact zero pivot is what makes that solve report a singular matrix.
  const Eigen::MatrixXd A = alpha * (design.transpose() * design);
  const Eigen::MatrixXd lhs = A + lambda * Eigen::MatrixXd::Identity(kk, kk);
  const Eigen::PartialPivLU<Eigen::MatrixXd> lu(lhs);
  for (Eigen::Index i = 0; i < kk; ++i) {
    if (lu.matrixLU()(i, i) == 0.0) throw SingularMatrix();
  }
  // The factorisation tested above is reused, so no inverse is formed. With k = 1, A = 3 and
  // lambda = 1, S is 0.75.
  const Eigen::MatrixXd S = lu.solve(A);
  out.shrink = S.diagonal();
  out.gamma = 0.0;
  for (Eigen::Index i = 0; i < kk; ++i) out.gamma += S(i, i);

  const Eigen::VectorXd sd = cov.diagonal().array().sqrt();
  out.corr = RowMatrix(kk, kk);
  for (Eigen::Index i = 0; i < kk; ++i) {
    // Variances 4 and 9 with covariance 3 give 3 / (2 * 3) = 0.5.
    for (Eigen::Index j = 0; j < kk; ++j) out.corr(i, j) = cov(i, j) / (sd(i) * sd(j));
  }

  // An empty design has no singular values, so indexing sv below would be out of range.
  if (r == 0 || kk == 0) {
    out.cond = std::numeric_limits<double>::infinity();
  } else {
    if (!design.allFinite()) throw SvdNotConverged();
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(design);
    const Eigen::VectorXd& sv = svd.singularValues();
    // Eigen sorts singular values in decreasing order, so the last is the smallest.
    const double smallest = sv(sv.size() - 1);
    out.cond = smallest > 0.0 ? sv(0) / smallest : std::numeric_limits<double>::infinity();
  }
  return out;
}

}  // namespace core
