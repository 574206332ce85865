// Interleaving three rows into R, G, B triples: the one piece of real work
// a colour composite adds to reading the file.
#pragma once

#include <cstddef>
#include <vector>

#include "image/row_sink.h"

// Writes n triples red[i], green[i], blue[i] to out. `out` must not overlap
// the rows; red, green and blue may be the same row. Uses the processor's
// byte shuffles (SSSE3) where it has them.
void interleave_rgb(const unsigned char* red, const unsigned char* green, const unsigned char* blue, std::size_t n,
                    unsigned char* out);

// A row of `size` as an encoder writes it, width x channels bytes, into
// `out`: the channels interleaved, or a grey row with zeros past what it
// stores.
void pack_row(const image_row& row, const image_size& size, unsigned char* out);

// The same row, in place where it already is so (a grey row stored whole),
// else packed into `scratch`.
const unsigned char* packed_row(const image_row& row, const image_size& size, std::vector<unsigned char>& scratch);

// The same, one byte at a time: the fallback, and what the fast form is
// tested against.
void interleave_rgb_scalar(const unsigned char* red, const unsigned char* green, const unsigned char* blue,
                           std::size_t n, unsigned char* out);
