/*
 * Computes the HA/Dec correction terms under numpy's broadcasting rules and returns them as a
 * Python dictionary. hadec_terms hands its arguments to terms, which converts them to float64
 * operands, builds a layout for each combination of operands the formulas need, and fills scratch
 * buffers with the shared trigonometric factors. It then adds the entries in order, with arrays
 * that Outputs makes anew or takes from an earlier result found by Recycling.
 */
#include "tessary/hadec.hpp"

#include "core/vector_clones.hpp"
#include "pysupport/lifetime.hpp"
#include "pysupport/npmath.hpp"
#include "tessary/operands.hpp"
#include "tessary/python_result.hpp"
#include "tessary/recycle.hpp"
#include "tessary/term_dict.hpp"

#include <cmath>

namespace tessary {

namespace npmath = pysupport::npmath;

namespace {

__attribute__((always_inline)) inline py::object terms(py::handle ha_obj, py::handle dec_obj, py::handle phi_obj,
                                                       py::handle aux1_obj, py::handle aux2_obj) {
  // The operands own the arrays behind the raw data pointers read below, so they must outlive the
  // last make call.
  const Operand ha = to_operand(ha_obj, "ha");
  const Operand dec = to_operand(dec_obj, "dec");
  const Operand phi = to_operand(phi_obj, "phi");
  const Operand aux1 = to_operand(aux1_obj, "aux1");
  const Operand aux2 = to_operand(aux2_obj, "aux2");
  // The order in the braces sets the index in the formulas: in X1D, i[0] is aux1 and i[1] is dec.
  // With 200 hour angles and a plain number for dec, CH is a scalar while MA has 200 values.
  const Layout H{&ha}, D{&dec}, HD{&ha, &dec}, PHD{&phi, &ha, &dec}, X1{&aux1}, X2{&aux2}, X1D{&aux1, &dec},
      X2D{&aux2, &dec};

  const std::size_t nh = ha.size, nd = dec.size, nphi = phi.size, n3 = PHD.size();
  // The 13 slices are five for ha, four for dec, two for phi and two for PHD; a new buffer must be
  // counted in both arguments.
  Scratch scratch(5 * nh + 4 * nd + 2 * nphi + 2 * n3, 13);
  double* sin_ha = scratch.take(nh);
  double* cos_ha = scratch.take(nh);
  npmath::sin(ha.data, sin_ha, nh);
  npmath::cos(ha.data, cos_ha, nh);
  double* two_ha = scratch.take(nh);
  for (std::size_t i = 0; i < nh; ++i) two_ha[i] = 2.0 * ha.data[i];
  double* sin_2ha = scratch.take(nh);
  double* cos_2ha = scratch.take(nh);
  npmath::sin(two_ha, sin_2ha, nh);
  npmath::cos(two_ha, cos_2ha, nh);

  double* sin_dec = scratch.take(nd);
  double* cos_dec = scratch.take(nd);
  double* tan_dec = scratch.take(nd);
  double* sec_dec = scratch.take(nd);
  npmath::sin(dec.data, sin_dec, nd);
  npmath::cos(dec.data, cos_dec, nd);
  npmath::tan(dec.data, tan_dec, nd);
  for (std::size_t i = 0; i < nd; ++i) sec_dec[i] = 1.0 / cos_dec[i];

  double* sin_phi = scratch.take(nphi);
  double* cos_phi = scratch.take(nphi);
  npmath::sin(phi.data, sin_phi, nphi);
  npmath::cos(phi.data, cos_phi, nphi);

  // Index order in PHD: phi, ha, dec.
  using I = Layout::Index;
  double* sin_alt = scratch.take(n3);
  double* tf_dec = scratch.take(n3);
  // Both buffers hold one value per broadcast position, so they are read with i.pos, not i[k]. For
  // ha = 0, dec = 0 and phi = 45 degrees, sin_alt is 0.707 and tf_dec is -0.707, so the second
  // correction is 0.707 in TF and 1 in TX.
  PHD.compute(sin_alt,
              [&](I i) { return (sin_dec[i[2]] * sin_phi[i[0]]) + (cos_dec[i[2]] * cos_ha[i[1]] * cos_phi[i[0]]); });
  PHD.compute(tf_dec,
              [&](I i) { return (cos_phi[i[0]] * cos_ha[i[1]] * sin_dec[i[2]]) - (sin_phi[i[0]] * cos_dec[i[2]]); });

  const Constants& k = constants();
  // One size per make call below: 4 + 6 + 5 + 4 + 2 + 1 + 2 + 1 = 25 arrays. Too small a sum can
  // force a second block, and a result spread over two blocks is not kept.
  const std::size_t values = 4 * D.size() + 6 * H.size() + 5 * HD.size() + 4 * PHD.size() + 2 * X1.size() + X1D.size() +
                             2 * X2.size() + X2D.size();
  static Results& results = pysupport::kept(Results());
  // Reuse needs ha, dec, aux1 and aux2 to be one-dimensional with one common length; phi may be a
  // single number, as it occurs only within PHD.
  Recycling recycling(results, Layout::common_length({&H, &D, &HD, &PHD, &X1, &X2, &X1D, &X2D}),
                      Outputs::room(values, 25));
  Outputs out(values, 25, &recycling);
  static KeyCache& keys = pysupport::kept(KeyCache());
  TermDict d(keys, &recycling);
  d.add("IH", k.minus_one, k.zero, k.encoder);
  d.add("ID", k.zero, k.minus_one, k.encoder);
  d.add("CH", out.make(D, [&](I i) { return -sec_dec[i[0]]; }), k.zero, k.rotation);
  d.add("NP", out.make(D, [&](I i) { return -tan_dec[i[0]]; }), k.zero, k.rotation);
  d.add("MA", out.make(HD, [&](I i) { return cos_ha[i[0]] * tan_dec[i[1]]; }),
        out.make(H, [&](I i) { return -sin_ha[i[0]]; }), k.rotation);
  d.add("ME", out.make(HD, [&](I i) { return -sin_ha[i[0]] * tan_dec[i[1]]; }),
        out.make(H, [&](I i) { return -cos_ha[i[0]]; }), k.rotation);
  d.add("TF", out.make(PHD, [&](I i) { return -cos_phi[i[0]] * sin_ha[i[1]] * sec_dec[i[2]]; }),
        out.make(PHD, [&](I i) { return -tf_dec[i.pos]; }), k.flexure);
  d.add("TX", out.make(PHD, [&](I i) { return (-cos_phi[i[0]] * sin_ha[i[1]]) / (sin_alt[i.pos] * cos_dec[i[2]]); }),
        out.make(PHD, [&](I i) { return -tf_dec[i.pos] / sin_alt[i.pos]; }), k.flexure);
  d.add("FO", k.zero, out.make(H, [&](I i) { return -cos_ha[i[0]]; }), k.flexure);
  d.add("HCEC", out.make(H, [&](I i) { return -cos_ha[i[0]]; }), k.zero, k.encoder);
  d.add("HCES", out.make(H, [&](I i) { return -sin_ha[i[0]]; }), k.zero, k.encoder);
  d.add("HXCH", out.make(HD, [&](I i) { return -cos_ha[i[0]] * sec_dec[i[1]]; }), k.zero, k.encoder);
  d.add("X2HC", out.make(HD, [&](I i) { return -cos_2ha[i[0]] * sec_dec[i[1]]; }), k.zero, k.encoder);
  d.add("HXSH2", out.make(HD, [&](I i) { return -sin_2ha[i[0]] * sec_dec[i[1]]; }), k.zero, k.encoder);
  d.add("DCEC", k.zero, out.make(D, [&](I i) { return -cos_dec[i[0]]; }), k.encoder);
  d.add("DCES", k.zero, out.make(D, [&](I i) { return -sin_dec[i[0]]; }), k.encoder);
  d.add("HDSH2", k.zero, out.make(H, [&](I i) { return -sin_2ha[i[0]]; }), k.encoder);
  // With aux1 = 0.5 and dec at 60 degrees, where sec_dec is 2, AUX1H gives -0.5 and AUX1X gives -1
  // as first correction.
  d.add("AUX1H", out.make(X1, [&](I i) { return -aux1.data[i[0]]; }), k.zero, k.encoder);
  d.add("AUX2H", out.make(X2, [&](I i) { return -aux2.data[i[0]]; }), k.zero, k.encoder);
  d.add("AUX1X", out.make(X1D, [&](I i) { return -aux1.data[i[0]] * sec_dec[i[1]]; }), k.zero, k.encoder);
  d.add("AUX2X", out.make(X2D, [&](I i) { return -aux2.data[i[0]] * sec_dec[i[1]]; }), k.zero, k.encoder);
  d.add("AUX1D", k.zero, out.make(X1, [&](I i) { return -aux1.data[i[0]]; }), k.encoder);
  d.add("AUX2D", k.zero, out.make(X2, [&](I i) { return -aux2.data[i[0]]; }), k.encoder);
  return std::move(d).result();
}

}  // namespace

// Reads five entries of args without checking their number; the caller receives ownership of the
// returned reference.
MERIVEL_VECTOR_CLONES PyObject* hadec_terms(PyObject* const* args) noexcept {
  try {
    return terms(args[0], args[1], args[2], args[3], args[4]).release().ptr();
  } catch (...) {
    return python_error();
  }
}

}  // namespace tessary
