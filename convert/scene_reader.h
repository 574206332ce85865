// Scenes read by a caller in the same process (the Python module): an
// image straight into memory, and the summary as JSON, with the command
// line's meanings and messages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "convert/conversion_state.h"
#include "image/memory_encoder.h"

// How a read ended.
struct read_outcome {
  std::string notes;  // lines lost and written as zero rows, as the command line notes them
  // Empty after a whole image; else "damage" (a damaged record, at
  // `offset`, record `record`), "request" (a band or window the scene
  // cannot give) or "other", with the command line's message.
  std::string failure;
  std::string message;
  std::uint64_t offset = 0;
  std::uint64_t record = 0;
  std::int64_t rows = 0;  // the scene's rows read before a failure
};

// Reads the image `settings` ask for (mode image, no PNG, TIFF or stretch)
// from the scene on `fd`, from its current position, into `image`; `name`
// names the scene in messages. After a failure `image` holds the rows
// made before it (a shrink's part-filled block among them), and a damaged
// record's message the lines the command line prints after it. An image
// to the last line is not counted first: the block is made for the lines
// the scene declares and grows past them. `interrupted`, when given, is
// asked after a read a signal interrupted; true stops the read, with the
// failure "interrupted".
read_outcome read_image(int fd, const char* name, const conversion_state& settings, memory_image& image,
                        std::function<bool()> interrupted = {});

// What --info=json says of the scene on `fd` (or its STAC Item, with
// `stac`), as JSON text on one line, with the leader at `leader_path` when
// not empty, and the bands' statistics with `stats`, as --stats adds them.
std::string describe_scene(int fd, const char* name, const std::string& leader_path, bool stac,
                                      bool stats = false);
