// One scene read once for its catalogue Item: its summary and leader, its
// quick look (stretched as --stretch stretches, shrunk to at most 512
// pixels a side) and the SHA-256 of its files, all from one read of the
// imagery; with COG assets asked for, each COG is made by a read of its
// own.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "catalog/catalog_build.h"

// The quick look's shrink for a scene of `lines` x `pixels`: the longer
// side over 512, rounded up (1 for none, at most 64).
int thumbnail_shrink(std::int64_t lines, std::int64_t pixels);

// Reads the scene of `item` and makes its Item. `bytes_read`, when given,
// counts the imagery's bytes as they are read (for a progress line).
item_outcome make_catalog_item(const planned_item& item, const catalog_settings& settings,
                                std::atomic<std::uint64_t>* bytes_read = nullptr);
