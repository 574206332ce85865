// --catalog=OUT PATH...: the catalogue of a shelf of products, its scenes
// read side by side.
#pragma once

#include <string>
#include <vector>

#include "convert/conversion_state.h"
#include "support/output_stream.h"

// Finds the scenes under `paths`, reads those not already catalogued as
// they stand (`settings.jobs` at a time, 0: one a core), and writes the
// catalogue into `settings.catalog`. Says what it did on `err` (a progress
// line there too when it is a terminal) unless quiet; problems always.
// Returns the status: 1 when a scene is damaged or cannot be read, or a
// path holds none.
int run_catalog(const conversion_state& settings, const std::vector<std::string>& paths, output_stream& err);
