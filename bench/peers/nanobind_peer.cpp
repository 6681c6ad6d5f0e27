// The conversions a C++ author gets from nanobind, each followed by the same
// work as the bench engine's (consume.h): a list into std::vector<double>, a
// numpy array viewed as nb::ndarray<const double> (no copy), texts into
// std::vector<std::string>.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <string>
#include <vector>

#include "consume.h"

namespace nb = nanobind;

NB_MODULE(nanobind_peer, m) {
    m.def("sumDoubles", [](const std::vector<double> &values) {
        return sumDoubleArray(values.data(), static_cast<int64_t>(values.size()));
    });
    m.def("sumDoublesArray", [](nb::ndarray<const double, nb::ndim<1>, nb::c_contig> values) {
        return sumDoubleArray(values.data(), static_cast<int64_t>(values.shape(0)));
    });
    m.def("countStrings", [](const std::vector<std::string> &texts) {
        int64_t total = 0;
        for (const std::string &text : texts) total += static_cast<int64_t>(text.size());
        return static_cast<double>(total);
    });
}
