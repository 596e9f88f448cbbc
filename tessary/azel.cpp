/*
 * Computes a set of named terms from azimuth, elevation and two auxiliary inputs. azel_terms is
 * the outer entry; terms converts the four arguments to operands, reserves room for the outputs,
 * computes the shared functions of the angles once, then builds the terms from them in a TermDict.
 * Each term has a name, two values and a kind: encoder, rotation or flexure. Columns hold values
 * that go out unchanged, some also feeding other terms; Scratch holds intermediates.
 */
#include "tessary/azel.hpp"

#include "core/vector_clones.hpp"
#include "pysupport/lifetime.hpp"
#include "pysupport/npmath.hpp"
#include "tessary/operands.hpp"
#include "tessary/python_result.hpp"
#include "tessary/recycle.hpp"
#include "tessary/term_dict.hpp"

#include <algorithm>
#include <cmath>

namespace tessary {

namespace npmath = pysupport::npmath;

namespace {

__attribute__((always_inline)) inline py::object terms(py::handle az_obj, py::handle el_obj, py::handle aux1_obj,
                                                       py::handle aux2_obj) {
  const Operand az = to_operand(az_obj, "az");
  const Operand el = to_operand(el_obj, "el");
  const Operand aux1 = to_operand(aux1_obj, "aux1");
  const Operand aux2 = to_operand(aux2_obj, "aux2");
  const Layout A{&az}, E{&el}, AE{&az, &el}, X1{&aux1}, X2{&aux2}, X1E{&aux1, &el}, X2E{&aux2, &el};
  // Each factor counts the arrays made over that layout, and together they give the 39 passed
  // below: 7 + 5 + 23 + 4. For E, 12 columns and 11 arrays from make are the 23. Adding or
  // removing one means changing both its factor and the 39.
  const std::size_t values =
      7 * A.size() + 5 * AE.size() + 23 * E.size() + X1.size() + X1E.size() + X2.size() + X2E.size();
  static Results& results = pysupport::kept(Results());
  // Declared before out and d, which are given its address, so that it is destroyed after them.
  Recycling recycling(results, Layout::common_length({&A, &E, &AE, &X1, &X2, &X1E, &X2E}), Outputs::room(values, 39));
  Outputs out(values, 39, &recycling);
  using Column = Outputs::Column;

  // Every sine, cosine and tangent once per value of its argument, by
  // numpy's own loops; the multiples of z and az are rounded as numpy
  // rounds 2 * z, 3 * z, ... Values that a term returns unchanged go
  // straight into its array (a Column).
  const std::size_t na = az.size, ne = el.size;
  Scratch scratch(std::max(na, ne) + na + 4 * ne, 6);
  // One buffer serves the multiples of both az and z, hence the longer length: with na = 1 and ne
  // = 5 it holds 5.
  double* arg = scratch.take(std::max(na, ne));

  Column sin_az, cos_az;
  out.column(A, sin_az);
  out.column(A, cos_az);
  npmath::sin(az.data, sin_az.data, na);
  npmath::cos(az.data, cos_az.data, na);
  double* sin_2az = scratch.take(na);
  for (std::size_t i = 0; i < na; ++i) arg[i] = 2.0 * az.data[i];
  npmath::sin(arg, sin_2az, na);

  Column sin_el, cos_el, tan_el, sec_el;
  out.column(E, sin_el);
  out.column(E, cos_el);
  out.column(E, tan_el);
  out.column(E, sec_el);
  npmath::sin(el.data, sin_el.data, ne);
  npmath::cos(el.data, cos_el.data, ne);
  npmath::tan(el.data, tan_el.data, ne);
  for (std::size_t i = 0; i < ne; ++i) sec_el.data[i] = 1.0 / cos_el.data[i];

  double* z = scratch.take(ne);
  const double half_pi = 0.5 * M_PI;
  // In exact arithmetic cos(z) is sin(el), but z is rounded, so the two are computed apart and can
  // differ in the last bits.
  for (std::size_t i = 0; i < ne; ++i) z[i] = half_pi - el.data[i];
  Column z3, z5, cos_z, sin_z, cos_2z, sin_2z, cos_4z, sin_4z;
  for (Column* c : {&z3, &z5, &cos_z, &sin_z, &cos_2z, &sin_2z, &cos_4z, &sin_4z}) out.column(E, *c);
  if (E.shape().empty()) {
    // A single elevation: z is a plain number there, and its power is the
    // C library's, as for numbers in numpy and in the interpreter.
    *z3.data = std::pow(*z, 3.0);
    *z5.data = std::pow(*z, 5.0);
  } else {
    npmath::pow(z, 3.0, z3.data, ne);
    npmath::pow(z, 5.0, z5.data, ne);
  }
  npmath::cos(z, cos_z.data, ne);
  npmath::sin(z, sin_z.data, ne);
  // Overwrites arg and returns it. The sine calls below that pass arg directly reuse the multiple
  // left by the cosine just before, so no other times_z call may come between them.
  auto times_z = [&](double factor) {
    for (std::size_t i = 0; i < ne; ++i) arg[i] = factor * z[i];
    return arg;
  };
  npmath::cos(times_z(2.0), cos_2z.data, ne);
  npmath::sin(arg, sin_2z.data, ne);
  double* sin_3z = scratch.take(ne);
  npmath::sin(times_z(3.0), sin_3z, ne);
  npmath::cos(times_z(4.0), cos_4z.data, ne);
  npmath::sin(arg, sin_4z.data, ne);

  const double* s_az = sin_az.data;
  const double* c_az = cos_az.data;
  const double* s_el = sin_el.data;
  const double* c_el = cos_el.data;
  const double* t_el = tan_el.data;
  const double* sc_el = sec_el.data;
  using I = Layout::Index;
  auto value = [](const Column& c) { return Outputs::value(c); };
  const Constants& k = constants();
  static KeyCache& keys = pysupport::kept(KeyCache());
  TermDict d(keys, &recycling);
  d.add("IA", k.one, k.zero, k.encoder);
  d.add("IE", k.zero, k.minus_one, k.encoder);
  d.add("CA", value(sec_el), k.zero, k.rotation);
  d.add("NPAE", value(tan_el), k.zero, k.rotation);
  // Indices follow the order of the operands in the layout: in AE, i[0] is for az and i[1] for el.
  // For angles of 30 and 45 degrees AN gets 0.5 * 1 = 0.5 and cos(az) = 0.866.
  d.add("AN", out.make(AE, [&](I i) { return s_az[i[0]] * t_el[i[1]]; }), value(cos_az), k.rotation);
  d.add("AW", out.make(AE, [&](I i) { return c_az[i[0]] * t_el[i[1]]; }), out.make(A, [&](I i) { return -s_az[i[0]]; }),
        k.rotation);
  d.add("TF", k.zero, value(cos_el), k.flexure);
  d.add("TX", k.zero, out.make(E, [&](I i) { return 1.0 / t_el[i[0]]; }), k.flexure);
  d.add("PZZ3", k.zero, value(z3), k.flexure);
  d.add("PZZ5", k.zero, value(z5), k.flexure);
  d.add("ACEC", out.make(A, [&](I i) { return -c_az[i[0]]; }), k.zero, k.encoder);
  d.add("ACES", value(sin_az), k.zero, k.encoder);
  d.add("ECEC", k.zero, out.make(E, [&](I i) { return -c_el[i[0]]; }), k.encoder);
  d.add("ECES", k.zero, out.make(E, [&](I i) { return -s_el[i[0]]; }), k.encoder);
  // Dividing by the cosine rounds once; multiplying by sec_el, as AUX1S does, rounds twice and can
  // give another last bit.
  d.add("HSCA", out.make(AE, [&](I i) { return -c_az[i[0]] / c_el[i[1]]; }), k.zero, k.encoder);
  d.add("HVCA", out.make(AE, [&](I i) { return -c_az[i[0]] * t_el[i[1]]; }), k.zero, k.encoder);
  d.add("HACA1", out.make(A, [&](I i) { return -c_az[i[0]]; }), k.zero, k.encoder);
  d.add("HSCZ1", out.make(E, [&](I i) { return cos_z.data[i[0]] / c_el[i[0]]; }), k.zero, k.encoder);
  d.add("HSCZ2", out.make(E, [&](I i) { return cos_2z.data[i[0]] / c_el[i[0]]; }), k.zero, k.encoder);
  d.add("HSCZ4", out.make(E, [&](I i) { return cos_4z.data[i[0]] / c_el[i[0]]; }), k.zero, k.encoder);
  d.add("HSSA1", out.make(AE, [&](I i) { return s_az[i[0]] / c_el[i[1]]; }), k.zero, k.encoder);
  d.add("HSSZ1", out.make(E, [&](I i) { return sin_z.data[i[0]] / c_el[i[0]]; }), k.zero, k.encoder);
  d.add("HSSZ2", out.make(E, [&](I i) { return sin_2z.data[i[0]] / c_el[i[0]]; }), k.zero, k.encoder);
  d.add("HSSZ3", out.make(E, [&](I i) { return sin_3z[i[0]] / c_el[i[0]]; }), k.zero, k.encoder);
  d.add("HZCZ1", k.zero, value(cos_z), k.encoder);
  d.add("HZCZ2", k.zero, value(cos_2z), k.encoder);
  d.add("HZCZ4", k.zero, value(cos_4z), k.encoder);
  // ACES already hands out the sin_az column, so this makes a copy and the two terms do not share
  // an array. NRY copies the tangent that NPAE hands out likewise.
  d.add("HZSA", k.zero, out.make(A, [&](I i) { return s_az[i[0]]; }), k.encoder);
  d.add("HZSA2", k.zero, out.make(A, [&](I i) { return -sin_2az[i[0]]; }), k.encoder);
  d.add("HZSZ1", k.zero, value(sin_z), k.encoder);
  d.add("HZSZ2", k.zero, value(sin_2z), k.encoder);
  d.add("HZSZ4", k.zero, value(sin_4z), k.encoder);
  d.add("NRX", k.one, value(sin_el), k.encoder);
  d.add("NRY", out.make(E, [&](I i) { return t_el[i[0]]; }), out.make(E, [&](I i) { return -c_el[i[0]]; }), k.encoder);
  d.add("AUX1A", aux1.original, k.zero, k.encoder);
  d.add("AUX2A", aux2.original, k.zero, k.encoder);
  d.add("AUX1S", out.make(X1E, [&](I i) { return aux1.data[i[0]] * sc_el[i[1]]; }), k.zero, k.encoder);
  d.add("AUX2S", out.make(X2E, [&](I i) { return aux2.data[i[0]] * sc_el[i[1]]; }), k.zero, k.encoder);
  d.add("AUX1E", k.zero, out.make(X1, [&](I i) { return -aux1.data[i[0]]; }), k.encoder);
  d.add("AUX2E", k.zero, out.make(X2, [&](I i) { return -aux2.data[i[0]]; }), k.encoder);
  return std::move(d).result();
}

}  // namespace

// args must hold four objects, in the order az, el, aux1, aux2. An exception leaving a noexcept
// function would end the process, so all are caught here; on success the caller owns the returned
// reference.
MERIVEL_VECTOR_CLONES PyObject* azel_terms(PyObject* const* args) noexcept {
  try {
    return terms(args[0], args[1], args[2], args[3]).release().ptr();
  } catch (...) {
    return python_error();
  }
}

}  // namespace tessary
