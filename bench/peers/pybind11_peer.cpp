// The conversions a C++ author gets from pybind11, each followed by the same
// work as the bench engine's (consume.h): a list into std::vector<double>, a
// numpy array viewed as py::array_t<double> (no copy when it is already
// C-contiguous float64), texts into std::vector<std::string>.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "consume.h"

namespace py = pybind11;

PYBIND11_MODULE(pybind11_peer, m) {
    m.def("sumDoubles", [](const std::vector<double> &values) {
        return sumDoubleArray(values.data(), static_cast<int64_t>(values.size()));
    });
    m.def("sumDoublesArray", [](py::array_t<double, py::array::c_style | py::array::forcecast> values) {
        return sumDoubleArray(values.data(), static_cast<int64_t>(values.size()));
    });
    m.def("countStrings", [](const std::vector<std::string> &texts) {
        int64_t total = 0;
        for (const std::string &text : texts) total += static_cast<int64_t>(text.size());
        return static_cast<double>(total);
    });
}
