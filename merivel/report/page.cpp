// The report page of merivel.report: the style block CSS, the footer and
// write_report.
//
// The page is one text: the template's fixed pieces, the escaped title, the
// style block, the figure in Base64 and the three section texts, joined as
// they are (braces and everything else in the sections stay literal), and
// written in one piece.

#include "merivel/report/page.hpp"

#include "core/html.hpp"
#include "core/pyformat.hpp"
#include "merivel/report/report.hpp"
#include "merivel/report/sections.hpp"
#include "pysupport/output_file.hpp"
#include "pysupport/text.hpp"

#include <iterator>
#include <string>

namespace merivel {

// The five longest rules go on over a second, deeper line after a semicolon.
// The last two rules keep a table that is wider than its place (long term
// names, many columns, a narrow window) from being drawn over its neighbour
// or past the page's edge: it scrolls inside its card, and the correlation
// matrix inside a box of its own.
const char* const kCss = R"css(
    <style>
        body { font-family: Arial; margin: 20px }
        .section { margin-bottom: 30px; border-bottom: 1px solid #eee; padding-bottom: 15px }
        .note { color: #555; font-size: 0.95em }
        img { max-width: 100% }
        .grid { display: grid; grid-template-columns: repeat(auto-fit, minmax(300px, 1fr));
            gap: 18px 36px; align-items: start }
        .grid2 { display: grid; grid-template-columns: repeat(auto-fit, minmax(380px, 1fr));
            gap: 18px 36px; align-items: start }
        .card h3, .card h4 { margin: 0 0 6px 0 }
        .card p { margin: 6px 0; line-height: 1.4 }
        .subhead { margin: 0 0 10px 0 }
        table.t { border-collapse: collapse; margin: 6px 0 }
        table.t th { text-align: left; font-weight: normal; color: #555;
            border-bottom: 1px solid #ccc; padding: 3px 14px 3px 0 }
        table.t td { padding: 3px 14px 3px 0; border-bottom: 1px solid #f0f0f0 }
        table.t td.num { text-align: right; font-family: Consolas, "Courier New", monospace }
        .verdict { font-weight: bold }
        .warn { color: #b00020 }
        .box { background: #fff8e1; border-left: 4px solid #f0b400; padding: 6px 10px }
        hr.sub { border: 0; border-top: 1px solid #ddd; margin: 22px 0 }
        .band-warn td { background: #fde2e2 }
        .band-note td { background: #fff1d6 }
        .verdict.amber { color: #8a5a00 }
        .tech { color: #777; font-size: 0.85em }
        table.t td.c { text-align: center; font-family: Consolas, "Courier New", monospace;
            padding: 3px 6px; border: 1px solid #fff }
        table.corr th { text-align: center; padding: 3px 6px }
        .footer { margin-top: 30px; padding-top: 10px; border-top: 1px solid #ddd;
            color: #666; text-align: center; font-size: 0.85em }
        .grid > *, .grid2 > * { min-width: 0; overflow-x: auto }
        table.corr { display: block; overflow-x: auto }
    </style>
)css";

namespace {

// The template's text between its fields, in order: title, css, title, img,
// results, corr, comp, footer.
const char* const kTemplate[] = {
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>",
    "</title>\n",
    "\n"
    "</head>\n"
    "<body>\n"
    "    <h1>",
    "</h1>\n"
    "    <div class=\"section\">\n"
    "        <h2>Diagnostic plots</h2>\n"
    "        <img src=\"data:image/png;base64,",
    "\" alt=\"Diagnostic plots\">\n"
    "    </div>\n"
    "    <div class=\"section\">\n"
    "        <h2>Pointing results</h2>\n"
    "        ",
    "\n"
    "    </div>\n"
    "    <div class=\"section\">\n"
    "        <h2>Correlation matrix</h2>\n"
    "        ",
    "\n"
    "    </div>\n"
    "    <div class=\"section\">\n"
    "        <h2>Comparison with the first-order model</h2>\n"
    "        ",
    "\n"
    "    </div>\n"
    "    <div class=\"footer\">",
    "</div>\n"
    "</body>\n"
    "</html>\n",
};

}  // namespace

py::str footer(py::object /*ctx*/) {
  const std::string product = product_version();
  py::object now = py::module_::import("datetime").attr("datetime").attr("now")().attr("astimezone")();
  const std::string stamp = pysupport::str_of(now.attr("strftime")("%Y-%m-%d %H:%M:%S %Z").attr("strip")());
  return py::str(core::html_escape(product) + " | " + core::html_escape("Report generated: " + stamp));
}

py::object write_report(py::object ctx, py::object output_dir, py::object report_name, py::object figure_png,
                        py::object results_html, py::object corr_html, py::object comp_html) {
  // The figure is this run's alone: it goes whenever the page is not made,
  // except where the page itself could not be written.
  pysupport::RemovedUnlessKept figure(figure_png);
  const py::object& report = report_module();
  const std::string mode = pysupport::str_of(py::str(ctx.attr("mode")).attr("upper")());
  const std::string title = core::html_escape(core::format("Pointing model results ({0} mode)", mode));

  const py::bytes png = py::module_::import("pathlib").attr("Path")(figure_png).attr("read_bytes")();
  // The standard alphabet, "=" padding and no line breaks, as bytes of ASCII.
  const std::string img = py::module_::import("base64").attr("b64encode")(png).cast<std::string>();

  const std::string fields[] = {title,
                                pysupport::str_of(report.attr("CSS")),
                                title,
                                img,
                                pysupport::str_of(results_html),
                                pysupport::str_of(corr_html),
                                pysupport::str_of(comp_html),
                                pysupport::str_of(report.attr("footer")(ctx))};
  std::size_t size = 0;
  for (const char* piece : kTemplate) size += std::char_traits<char>::length(piece);
  for (const std::string& field : fields) size += field.size();
  // The page's line feeds are this platform's line end as they stand.
  std::string page;
  page.reserve(size);
  for (std::size_t i = 0; i < std::size(fields); ++i) page.append(kTemplate[i]).append(fields[i]);
  page.append(kTemplate[std::size(fields)]);

  py::object path = py::module_::import("os.path").attr("join")(
      output_dir, py::str(core::format("results_{0}.html", pysupport::str_of(report_name))));
  try {
    pysupport::OutputFile file(path);
    file.write(page);
    file.close();
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_OSError)) figure.keep();
    throw;
  }
  figure.keep();
  py::module_::import("os").attr("remove")(figure_png);
  return path;
}

}  // namespace merivel
