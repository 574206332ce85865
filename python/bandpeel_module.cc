// python/: the Python module, on top of the program. Uses convert/ and the folders below it.
//
// The compiled half of the Python module: reads an image straight into a
// numpy array's buffer, and a scene's summary as JSON text. The Python
// half (bandpeel/__init__.py) opens files, checks arguments and raises the
// exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include "convert/scene_reader.h"
#include "scene/leader.h"

namespace py = pybind11;

namespace {

// The rows read, as an array that owns the block they were packed into.
py::array as_array(memory_image& image) {
  std::vector<py::ssize_t> shape{image.rows(), image.width()};
  if (image.channels() == 3) shape.push_back(3);
  unsigned char* pixels = image.release();
  if (pixels == nullptr) return py::array_t<std::uint8_t>(shape);
  py::capsule owner(pixels, [](void* p) { std::free(p); });
  return py::array_t<std::uint8_t>(shape, pixels, owner);
}

// read(fd, name, band, bands, window, shrink) -> (array or None, notes,
// failure, message, offset, record, rows)
py::tuple read_scene(int fd, const std::string& name, int band, std::optional<std::array<int, 3>> bands,
               std::optional<std::array<int, 4>> window, int shrink) {
  conversion_state settings;
  settings.quiet = true;
  settings.band = band;
  if (bands) {
    settings.rgb = true;
    settings.rgb_bands = *bands;
  }
  if (window) {
    settings.firstcol = (*window)[0];
    settings.firstline = (*window)[1];
    settings.lastcol = (*window)[2];
    settings.lastline = (*window)[3];
    settings.window_given = true;
  } else {
    settings.firstline = 1;
    settings.lastline = 0;  // the whole scene
  }
  settings.shrink = shrink;
  memory_image image;
  read_outcome outcome;
  {
    py::gil_scoped_release unlocked;
    // a read that waits (on a pipe) and is interrupted by a signal asks
    // Python whether its handler raised (Ctrl-C: KeyboardInterrupt)
    outcome = read_image(fd, name.c_str(), settings, image, [] {
      py::gil_scoped_acquire locked;
      return PyErr_CheckSignals() != 0;
    });
  }
  if (outcome.failure == "interrupted") throw py::error_already_set();
  py::object pixels = py::none();
  if (image.begun()) pixels = as_array(image);
  return py::make_tuple(pixels, outcome.notes, outcome.failure, outcome.message, outcome.offset, outcome.record,
                        outcome.rows);
}

// describe(fd, name, leader, beside, stac, stats): the summary, or the STAC
// Item, as JSON text; without a leader named, the one beside `name` where
// `beside` says it is a path.
std::string describe(int fd, const std::string& name, const std::string& leader, bool beside, bool stac,
                     bool stats) {
  std::string text;
  {
    py::gil_scoped_release unlocked;
    const std::string leader_path = !leader.empty() ? leader : beside ? leader_beside(name) : "";
    text = describe_scene(fd, name.c_str(), leader_path, stac, stats);
  }
  return text;
}

}  // namespace

PYBIND11_MODULE(_bandpeel, m) {
  m.doc() = "SPOT scenes read by bandpeel's converter (the compiled half of the bandpeel module)";
  m.def("read", &read_scene, py::arg("fd"), py::arg("name"), py::arg("band"), py::arg("bands"), py::arg("window"),
        py::arg("shrink"));
  m.def("describe", &describe, py::arg("fd"), py::arg("name"), py::arg("leader"), py::arg("beside"),
        py::arg("stac"), py::arg("stats"));
  m.attr("version") = BANDPEEL_VERSION;
}
