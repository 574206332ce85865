// Interleaving three rows into R, G, B triples: the one piece of real work
// a colour composite adds to reading the file.
#pragma once

#include <cstddef>

// Writes n triples red[i], green[i], blue[i] to out. `out` must not overlap
// the rows; red, green and blue may be the same row. Uses the processor's
// byte shuffles (SSSE3) where it has them.
void interleave_rgb(const unsigned char* red, const unsigned char* green, const unsigned char* blue, std::size_t n,
                    unsigned char* out);

// The same, one byte at a time: the fallback, and what the fast form is
// tested against.
void interleave_rgb_scalar(const unsigned char* red, const unsigned char* green, const unsigned char* blue,
                           std::size_t n, unsigned char* out);
