# The Python module `bandpeel`: the same core (its objects are
# position-independent for this), linked against the shared system libraries
# (an extension module is loaded into Python, so it cannot be static), with
# the pybind11 binding and the Python half beside it. The build tree's
# python/ folder is importable as it stands (PYTHONPATH=build/python).

# Debian's own Python, where numpy, Dask and pytest come from its packages.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
# Without them the program is built alone, with a warning: the module is
# optional, and CI installs what it needs.
find_package(Python3 COMPONENTS Interpreter Development.Module)
set(PYBIND11_FINDPYTHON ON)
if(Python3_FOUND)
  find_package(pybind11 CONFIG QUIET)
endif()
if(NOT Python3_FOUND OR NOT pybind11_FOUND)
  message(WARNING "The Python module is not built: it needs Python's headers and pybind11 "
                  "(Debian: python3-dev pybind11-dev python3-numpy); -DBANDPEEL_PYTHON=OFF silences this")
  return()
endif()
math(EXPR Python3_VERSION_MINOR_NEXT "${Python3_VERSION_MINOR} + 1")

# The shared libraries, found whatever suffix the static program asked for.
set(static_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
set(CMAKE_FIND_LIBRARY_SUFFIXES .so)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SHARED_LIBS REQUIRED IMPORTED_TARGET libpng liblzma libzstd zlib libdeflate nettle)
find_library(BZIP2_SHARED_LIBRARY NAMES bz2 REQUIRED)
set(CMAKE_FIND_LIBRARY_SUFFIXES ${static_suffixes})

# The core's objects, linked against the shared libraries.
add_library(bandpeel_core_pic STATIC ${core_objects})
target_include_directories(bandpeel_core_pic PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(bandpeel_core_pic PUBLIC PkgConfig::SHARED_LIBS ${BZIP2_SHARED_LIBRARY})
if(BANDPEEL_IO_URING)
  # liburing is a static archive only, of position-independent code
  target_link_libraries(bandpeel_core_pic PUBLIC ${LIBURING_LIBRARY})
endif()

set(python_package ${PROJECT_BINARY_DIR}/python/bandpeel)
pybind11_add_module(_bandpeel NO_EXTRAS python/bandpeel_module.cc)
target_link_libraries(_bandpeel PRIVATE bandpeel_core_pic nlohmann_json::nlohmann_json)
target_compile_definitions(_bandpeel PRIVATE BANDPEEL_VERSION="${PROJECT_VERSION}")
set_target_properties(_bandpeel PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${python_package})
file(GLOB python_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/bandpeel/*.py)
foreach(source ${python_sources})
  get_filename_component(name ${source} NAME)
  configure_file(${source} ${python_package}/${name} COPYONLY)
endforeach()
# Which Python the module is built for, so that another one is told so
# when it imports it.
file(WRITE ${python_package}/_built_for.py.new
     "# Written by the build: the Python this module was built for.\n"
     "PYTHON = \"${Python3_EXECUTABLE}\"\nVERSION = (${Python3_VERSION_MAJOR}, ${Python3_VERSION_MINOR})\n")
file(COPY_FILE ${python_package}/_built_for.py.new ${python_package}/_built_for.py ONLY_IF_DIFFERENT)
file(REMOVE ${python_package}/_built_for.py.new)
list(APPEND python_sources ${python_package}/_built_for.py)

# `make install`: where this Python looks for modules under the prefix
# (/usr/local/lib/python3.11/dist-packages on Debian); the Debian package:
# /usr/lib/python3/dist-packages, where Debian's own modules go.
# BANDPEEL_PYTHON_DIR, when set, names the folder instead (`make install`
# with a prefix under the home folder sets it to Python's user site).
set(BANDPEEL_PYTHON_DIR "" CACHE STRING "Where make install puts the Python module (default: under the prefix)")
if(BANDPEEL_PYTHON_DIR)
  set(python_install_dir ${BANDPEEL_PYTHON_DIR}/bandpeel)
else()
  set(python_install_dir lib/python3.${Python3_VERSION_MINOR}/dist-packages/bandpeel)
endif()
# The package's metadata beside it, so that importlib finds its entry
# point: xarray's backend (xr.open_dataset(path, engine="bandpeel")).
set(python_dist_info ${PROJECT_BINARY_DIR}/python/bandpeel-${PROJECT_VERSION}.dist-info)
file(WRITE ${python_dist_info}/METADATA.new
     "Metadata-Version: 2.1\nName: bandpeel\nVersion: ${PROJECT_VERSION}\n"
     "Summary: SPOT 1-4 satellite scenes as numpy arrays, Dask arrays and xarray Datasets\n")
file(WRITE ${python_dist_info}/entry_points.txt.new
     "[xarray.backends]\nbandpeel = bandpeel.xarray_backend:BandpeelBackendEntrypoint\n")
foreach(name METADATA entry_points.txt)
  file(COPY_FILE ${python_dist_info}/${name}.new ${python_dist_info}/${name} ONLY_IF_DIFFERENT)
  file(REMOVE ${python_dist_info}/${name}.new)
endforeach()
get_filename_component(python_install_parent ${python_install_dir} DIRECTORY)
install(DIRECTORY ${python_dist_info} DESTINATION ${python_install_parent} COMPONENT plain)
install(DIRECTORY ${python_dist_info} DESTINATION lib/python3/dist-packages COMPONENT python EXCLUDE_FROM_ALL)
install(TARGETS _bandpeel LIBRARY DESTINATION ${python_install_dir} COMPONENT plain)
install(FILES ${python_sources} DESTINATION ${python_install_dir} COMPONENT plain)
install(TARGETS _bandpeel LIBRARY DESTINATION lib/python3/dist-packages/bandpeel COMPONENT python EXCLUDE_FROM_ALL)
install(FILES ${python_sources} DESTINATION lib/python3/dist-packages/bandpeel COMPONENT python EXCLUDE_FROM_ALL)
set(BANDPEEL_PYTHON_BUILT TRUE)
