// The image file that the single-band and the composite conversions write:
// the set-up on the first line record, the header, and what happens at the
// end, normal or not. The header goes out with the first row and is mended
// in place when fewer rows came than it promised, where the output allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/conversion_state.h"
#include "convert/record_walk.h"

// Runs on the first line record of the run, whatever its band: resolves the
// column window and the image's size, and writes the report line. Throws
// fatal_error for a column or line window that cannot hold a pixel.
void first_line_setup(conversion_state& state, std::int32_t pixel_count);

// What every image does with each line record before its own work: notes
// the band as seen, and sets the image up on the first.
void note_line(conversion_state& state, const line_record& line);

// How many bytes of the column window a record's `pixels` hold; the rest of
// the window is zero.
std::size_t pixels_in_window(const conversion_state& state, std::span<const unsigned char> pixels);

// The column window of a record's pixels: in place when the pixels cover it,
// else copied into `row` (`width` bytes) with zeros past their end.
const unsigned char* window_of(const conversion_state& state, std::span<const unsigned char> pixels,
                               unsigned char* row);

// Writes a binary PGM (1 channel) or PPM (3) header and returns the offset
// in the file where it landed.
std::uint64_t write_pnm_header(output_stream& out, int channels, std::int32_t width, std::int32_t height);

// Writes `rows` as the height of the PGM or PPM header at `header_at`, in
// place: padded with blanks, so that the header keeps its length and the
// rows stay where they are ("P5\n3000 812 \n255\n").
void mend_pnm_height(output_stream& out, std::uint64_t header_at, std::int32_t width, std::int32_t height,
                     std::int32_t rows);

// After a write failure: how many whole rows of `row_bytes` bytes reached
// the file behind a header whose rows began at the output's accepted()
// count `body_from`; at most `rows_sent`.
std::int32_t rows_reached(const output_stream& out, std::uint64_t body_from, std::uint64_t row_bytes,
                          std::int32_t rows_sent);

// Writes the image header (P5, or P6 for a composite) with the image's size,
// and notes where it landed. Called with the first row.
void write_header(conversion_state& state);

// After a normal end of the walk: checks that the image is whole, mends the
// header of a short image where the output allows, and flushes. Throws
// fatal_error when no image, or an incomplete one, was produced.
void finish_image(conversion_state& state);

// After a fatal error: where rows went out and the output can be rewritten,
// mends the header's height to the rows written, so that the file left
// behind is a whole image of them; after a write failure, to the whole rows
// that reached the file. Never throws.
void keep_rows_written(conversion_state& state);

