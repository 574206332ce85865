// python/: the Python module, on top of the program. Uses convert/ and the folders below it.
//
// The compiled half of the Python module: reads an image straight into a
// numpy array's buffer, and a scene's summary as JSON text. The Python
// half (bandpeel/__init__.py) opens files, checks arguments and raises the
// exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include "catalog/run_lock.h"
#include "catalog/shelf.h"
#include "catalog/stac_catalog.h"
#include "convert/catalog_scene.h"
#include "convert/scene_reader.h"
#include "convert/target_grid.h"
#include "image/resample_stage.h"
#include "scene/bands.h"
#include "scene/leader.h"
#include "scene/placement.h"
#include "scene/reflectance.h"
#include "support/fatal_error.h"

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
               std::optional<std::array<int, 4>> window, int shrink, int north_up, const std::string& crs,
               double resolution) {
  conversion_state settings;
  settings.north_up = north_up == 2 ? resampling::bilinear : north_up == 1 ? resampling::nearest : resampling::none;
  // a grid in a map reference (--crs, --resolution)
  if (!crs.empty() || resolution > 0) {
    settings.crs = crs.empty() ? "EPSG:4326" : crs.c_str();
    settings.resolution = resolution;
    if (settings.north_up == resampling::none) settings.north_up = resampling::nearest;
  }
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

// placement(leader, width, height) -> (geotransform, why, north-up size,
// north-up geotransform): where the leader puts a scene's raster of `width`
// x `height` pixels, in GDAL's order (pixel corners, degrees of WGS 84),
// and the north-up grid that --north-up resamples it onto; Nones and why
// where the leader gives no place.
py::tuple scene_placement(const std::string& leader_path, int width, int height, const std::string& crs,
                          double resolution) {
  const leader l = read_leader(leader_path);
  std::string why = l.error;
  std::optional<placement> pl;
  if (why.empty()) pl = fit_placement(l.facts, &why);
  if (!pl) return py::make_tuple(py::none(), why, py::none(), py::none(), py::none(), py::none());
  const auto geotransform = py::make_tuple(pl->lon[0], pl->lon[1], pl->lon[2], pl->lat[0], pl->lat[1], pl->lat[2]);
  const std::array<double, 16> place = window_place(pl->lon, pl->lat, 0, 0, 1);
  try {
    const image_size size{width, height, 1};
    std::string code = "EPSG:4326", wkt;
    resampled_grid grid;
    // as --crs and --resolution ask, a resolution alone of longitude and latitude
    const char* asked = !crs.empty() ? crs.c_str() : resolution > 0 ? "EPSG:4326" : nullptr;
    if (map_grid_asked(asked, resolution)) {
      const map_target t = place_on_map(l.facts, *pl, 0, 0, 1, asked, resolution);
      grid = target_grid_of(t, size);
      if (t.crs) {
        code = t.crs->code();
        wkt = t.crs->wkt();
      }
    } else {
      grid = north_up_grid_of(size, place);
    }
    const auto& g = grid.place;
    return py::make_tuple(geotransform, "", py::make_tuple(grid.size.width, grid.size.height),
                          py::make_tuple(g[3], g[0], g[1], g[7], g[4], g[5]), code, wkt);
  } catch (const fatal_error& e) {
    return py::make_tuple(geotransform, e.what(), py::none(), py::none(), py::none(), py::none());
  }
}

// calibration(leader, bands, gains, reflectance) -> ([(band, gain, offset,
// esun, factor)], why): each band's terms, value = factor (DN / gain +
// offset): top-of-atmosphere reflectance, or radiance (factor 1, esun 0);
// the gains the caller's where given (band 1's first); None and why where
// a term is unknown.
py::tuple calibration_of(const std::string& leader_path, const std::vector<int>& bands,
                         const std::vector<double>& gains, bool reflectance) {
  const leader l = read_leader(leader_path);
  if (!l.error.empty()) return py::make_tuple(py::none(), "leader " + l.file + ": " + l.error);
  std::string why;
  std::optional<std::vector<band_reflectance>> terms;
  if (reflectance) {
    if (auto t = reflectance_of(l.facts, bands, gains, why)) terms = std::move(t->bands);
  } else {
    terms = radiance_of(l.facts, bands, gains, why);
  }
  if (!terms) return py::make_tuple(py::none(), why);
  py::list out;
  for (const auto& b : *terms) out.append(py::make_tuple(b.band, b.gain, b.offset, b.esun, b.factor));
  return py::make_tuple(out, "");
}

// leader(path) -> the leader's facts as JSON text, as --info=json gives
// them under "leader"
std::string leader_facts_json(const std::string& path) {
  std::string text;
  {
    py::gil_scoped_release unlocked;
    text = leader_json(read_leader(path)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return text;
}

// band(mode, band) -> (name, description, common name, centre, width) of
// a band of a scene in `mode`, or None where it has no name
py::object band_facts(const std::optional<std::string>& mode, int band) {
  const auto b = band_of(mode, band);
  if (!b) return py::none();
  const std::string name = b->name.substr(0, b->name.find(' '));
  return py::make_tuple(name, b->name, b->common_name, b->centre_um, b->width_um);
}

// The catalogue's steps, for a caller that spreads the scenes' reads over
// a cluster: each step's values are plain tuples, which pickle.
// settings: (out, title, license, cog, data_href, crs, resolution, units); a scene's plan:
// (imagery, leader, real, leader_real, under, under_file, id, collection,
// dir, dir_real); an outcome: (trouble, report, text or None, thumbnail
// bytes, COGs written, whole, where the quick look lies on the map).
using settings_tuple =
    std::tuple<std::string, std::string, std::string, std::string, std::string, std::string, double, std::string>;
using plan_tuple = std::tuple<std::string, std::string, std::string, std::string, std::string, bool, std::string,
                              std::string, std::string, std::string>;
using outcome_tuple = std::tuple<bool, std::string, std::optional<std::string>, py::bytes, int, bool, std::string>;

catalog_settings settings_of(const settings_tuple& t) {
  catalog_settings s;
  s.out = std::get<0>(t);
  s.title = std::get<1>(t);
  s.license = std::get<2>(t).empty() ? "other" : std::get<2>(t);
  // cog: "" none, "north-up", "turned"
  const std::string cog = std::get<3>(t);
  s.cog = cog == "turned" ? cog_kind::turned : cog.empty() ? cog_kind::none : cog_kind::north_up;
  s.data_href = std::get<4>(t);
  s.crs = std::get<5>(t);
  s.resolution = std::get<6>(t);
  // units: "" or "dn", "radiance", "reflectance"
  const std::string units = std::get<7>(t);
  s.units = units == "reflectance" ? pixel_units::reflectance
            : units == "radiance"  ? pixel_units::radiance
                                   : pixel_units::dn;
  return s;
}

plan_tuple tuple_of(const planned_item& p) {
  return {p.scene.imagery, p.scene.leader, p.scene.real, p.scene.leader_real, p.scene.under, p.scene.under_file,
          p.id,            p.collection,   p.dir,        p.dir_real};
}

planned_item plan_of(const plan_tuple& t) {
  planned_item p;
  p.scene.imagery = std::get<0>(t);
  p.scene.leader = std::get<1>(t);
  p.scene.real = std::get<2>(t);
  p.scene.leader_real = std::get<3>(t);
  p.scene.under = std::get<4>(t);
  p.scene.under_file = std::get<5>(t);
  p.id = std::get<6>(t);
  p.collection = std::get<7>(t);
  p.dir = std::get<8>(t);
  p.dir_real = std::get<9>(t);
  return p;
}

// catalog_items([plan], settings) -> [outcome]: the scenes read, one after
// the other (on a worker)
std::vector<outcome_tuple> catalog_items(const std::vector<plan_tuple>& plans, const settings_tuple& settings) {
  std::vector<item_outcome> outcomes(plans.size());
  {
    py::gil_scoped_release unlocked;
    const catalog_settings s = settings_of(settings);
    for (std::size_t k = 0; k < plans.size(); ++k) {
      try {
        outcomes[k] = make_catalog_item(plan_of(plans[k]), s);
      } catch (const std::exception& e) {
        outcomes[k].trouble = true;
        outcomes[k].report = "bandpeel: " + std::get<0>(plans[k]) + ": " + e.what() + "\n";
      }
    }
  }
  std::vector<outcome_tuple> r;
  for (item_outcome& o : outcomes) {
    std::optional<std::string> text;
    py::bytes thumbnail("");
    std::string look;
    if (o.made) {
      text = std::move(o.made->text);
      thumbnail = py::bytes(o.made->thumbnail);
      look = std::move(o.made->look);
    }
    r.emplace_back(o.trouble, o.report, std::move(text), thumbnail, o.files, o.whole, std::move(look));
  }
  return r;
}

// CatalogBuild(paths, settings): the catalogue's build (catalog_build.h),
// its report lines gathered for take_reports().
struct python_build {
  std::optional<catalog_build> build;
  std::vector<std::pair<std::string, bool>> reports;
};

template <typename F>
auto unlocked_call(F&& f) {
  std::string failure;
  {
    py::gil_scoped_release unlocked;
    try {
      return f();
    } catch (const fatal_error& e) {
      failure = e.what();
    }
  }
  throw std::runtime_error(failure);
}

// write_if_changed(path, bytes) -> True when it wrote
bool write_bytes(const std::string& path, const py::bytes& bytes) {
  const std::string data = bytes;
  std::string failure;
  bool wrote = false;
  {
    py::gil_scoped_release unlocked;
    try {
      wrote = write_if_changed(path, data);
    } catch (const fatal_error& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) throw std::runtime_error(failure);
  return wrote;
}

}  // namespace

PYBIND11_MODULE(_bandpeel, m) {
  m.doc() = "SPOT scenes read by bandpeel's converter (the compiled half of the bandpeel module)";
  m.def("read", &read_scene, py::arg("fd"), py::arg("name"), py::arg("band"), py::arg("bands"), py::arg("window"),
        py::arg("shrink"), py::arg("north_up") = 0, py::arg("crs") = "", py::arg("resolution") = 0.0);
  m.def("placement", &scene_placement, py::arg("leader"), py::arg("width"), py::arg("height"), py::arg("crs") = "",
        py::arg("resolution") = 0.0);
  m.def("band", &band_facts, py::arg("mode"), py::arg("band"));
  m.def("calibration", &calibration_of, py::arg("leader"), py::arg("bands"), py::arg("gains"),
        py::arg("reflectance"));
  m.def("leader", &leader_facts_json, py::arg("path"));
  m.def("leader_beside", [](const std::string& imagery) { return leader_beside(imagery); }, py::arg("imagery"));
  m.def("is_imagery_name", [](const std::string& name) { return is_imagery_name(name); }, py::arg("name"));
  m.def("describe", &describe, py::arg("fd"), py::arg("name"), py::arg("leader"), py::arg("beside"),
        py::arg("stac"), py::arg("stats"));
  // with _bandpeel.CatalogLock(out): one run at a time on a catalogue
  py::class_<catalog_lock>(m, "CatalogLock")
      .def(py::init([](const std::string& out) {
             try {
               return std::make_unique<catalog_lock>(out);
             } catch (const fatal_error& e) {
               throw std::runtime_error(e.what());
             }
           }),
           py::arg("out"))
      .def("__enter__", [](catalog_lock& l) -> catalog_lock& { return l; }, py::return_value_policy::reference)
      .def("__exit__", [](catalog_lock& l, py::args) {
        l.release();
        return false;
      });
  m.def("catalog_items", &catalog_items, py::arg("plans"), py::arg("settings"));
  py::class_<python_build>(m, "CatalogBuild")
      .def(py::init([](const std::vector<std::string>& paths, const settings_tuple& settings) {
             auto b = std::make_unique<python_build>();
             unlocked_call([&] {
               b->build.emplace(settings_of(settings), paths);
               return 0;
             });
             python_build* raw = b.get();
             b->build->on_report([raw](const std::string& lines, bool trouble) { raw->reports.emplace_back(lines, trouble); });
             return b;
           }),
           py::arg("paths"), py::arg("settings"))
      .def("problems", [](python_build& b) { return b.build->problems(); })
      .def("scenes", [](python_build& b) { return b.build->scenes(); })
      .def("handed_out", [](python_build& b) { return b.build->handed_out(); })
      .def("out", [](python_build& b) { return b.build->out(); })
      .def("set_window", [](python_build& b, std::size_t w) { b.build->set_window(w); })
      .def("next_reads",
           [](python_build& b, std::size_t n) {
             const auto reads = unlocked_call([&] { return b.build->next_reads(n); });
             std::vector<std::pair<std::size_t, plan_tuple>> r;
             for (const auto& [place, item] : reads) r.emplace_back(place, tuple_of(item));
             return r;
           })
      .def("give",
           [](python_build& b, std::size_t place, outcome_tuple o) {
             item_outcome outcome;
             outcome.trouble = std::get<0>(o);
             outcome.report = std::get<1>(o);
             if (std::get<2>(o)) outcome.made = made_item{*std::get<2>(o), std::string(std::get<3>(o)), std::get<6>(o)};
             outcome.files = std::get<4>(o);
             outcome.whole = std::get<5>(o);
             unlocked_call([&] {
               b.build->give(place, std::move(outcome));
               return 0;
             });
           })
      .def("take_reports",
           [](python_build& b) {
             std::vector<std::pair<std::string, bool>> r;
             r.swap(b.reports);
             return r;
           })
      .def("finish", [](python_build& b) {
        const build_counts c = unlocked_call([&] { return b.build->finish(); });
        return py::make_tuple(c.items, c.read, c.unchanged, c.removed, c.files, c.trouble);
      });
  m.def("write_if_changed", &write_bytes, py::arg("path"), py::arg("bytes"));
  m.attr("version") = BANDPEEL_VERSION;
}
