#include "merivel/report/report.hpp"

#include "merivel/report/figure.hpp"
#include "merivel/report/page.hpp"

namespace merivel {

void register_report(py::module_& m) {
  register_report_figure(m);
  register_report_page(m);
}

}  // namespace merivel
