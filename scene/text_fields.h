// Fields written as text in SPOT product records: blank-padded ASCII,
// decimal integers and decimals, and angles as a hemisphere letter with
// degrees, minutes and seconds.
//
// Every field is untrusted: one that is blank, holds a byte that is not
// printable ASCII, does not read whole as its kind, lies past the end of
// the record or is out of range comes back empty (unknown), never as an
// error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The field of `size` bytes at `offset` of `record`, without its leading
// and trailing blanks (zero bytes count as blanks).
std::optional<std::string> text_field(std::span<const unsigned char> record, std::size_t offset, std::size_t size);

// A decimal integer, optionally signed, within [low, high].
std::optional<std::int64_t> integer_field(std::span<const unsigned char> record, std::size_t offset, std::size_t size,
                                          std::int64_t low, std::int64_t high);

// A decimal number ("12.5", "-3", "+0.25"), within [low, high].
std::optional<double> decimal_field(std::span<const unsigned char> record, std::size_t offset, std::size_t size,
                                    double low, double high);

// The same, read from text already taken out of a record.
std::optional<double> decimal_text(const std::string& text, double low, double high);

// An angle as "N0451230": a hemisphere letter (N or S for a latitude, E or
// W for a longitude), three digits of degrees, two of minutes, two of
// seconds, optionally a fraction of a second. Decimal degrees, negative
// south and west; a latitude beyond 90 or a longitude beyond 180 is
// unknown.
std::optional<double> dms_field(std::span<const unsigned char> record, std::size_t offset, std::size_t size,
                                bool latitude);

// A number as text: with `decimals` places ("43.60"), or as short as it
// reads ("20", "12.5", to six places).
std::string fixed(double v, int decimals);
std::string short_decimal(double v);
