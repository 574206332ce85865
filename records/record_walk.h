// records/: the record layout, the walk over a file's records, the window a run takes. Uses support/.
//
// The record walk: reads a SPOT distribution file record by record and
// hands each record to a consumer.
//
// The walk is the only code that reads the input. It reads the record
// prefixes, the fixed fields of header and line records and their lengths,
// checks every length against its kind's bounds, and ends the run with a
// damage_error, naming the record, the moment a record does not read
// whole. What a record means (an image row, a count) is the consumer's
// business: the single-band image, the scene summary and the row count are
// each a consumer in a file of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "support/fatal_error.h"
#include "support/input_stream.h"

// One line record, as the walk hands it on.
struct line_record {
  std::int32_t number = 0;  // line number; lines count from 1
  std::int32_t band = 0;    // band number, widened with its sign
  // The pixel data: a view into the input's buffer, valid during the call
  // only. At most max_line_pixels bytes.
  std::span<const unsigned char> pixels;
  std::int32_t pixel_count = 0;  // what the line ender says
  std::int32_t length = 0;       // the record's length
};

// A header record, as the walk hands it on.
struct header_info {
  bool colour = false;  // its colour test field marks a colour scene
  // The record's first bytes, prefix included, up to head_bytes (fewer in
  // a shorter record): where an imagery file's first record declares the
  // image's size. Valid during the call only.
  std::span<const unsigned char> head;
  static constexpr std::size_t head_bytes = 360;
};

// What the walk feeds. Calls come in file order, one per record: header and
// other records once they have been read whole, line records once their
// line ender is read (the walk may then still find the record's last 60
// bytes missing).
class record_consumer {
 public:
  virtual ~record_consumer() = default;
  // A header record.
  virtual void header_record(const header_info& header) = 0;
  // A line record. Returns false to end the walk there, normally.
  virtual bool handle_line_record(const line_record& line) = 0;
  // A record of any other kind, passed over by its length.
  virtual void other_record(std::int32_t length) = 0;
};

// A record that does not read whole: the input ends or fails inside it, or
// its length is out of bounds. what() is the message.
struct damage_error : fatal_error {
  damage_error(const char* message, std::uint64_t offset, std::uint64_t record)
      : fatal_error(message), offset(offset), record(record) {}
  std::uint64_t offset;  // where the damaged record starts, from the input's start
  std::uint64_t record;  // its index, counting from 1
};

// The input ended, or could not be read, inside a record.
inline constexpr const char record_error[] = "EOF / read error reading a record";

// True for damage where the input ended (or failed) inside a record, as
// every "EOF / read error ..." message says, rather than a record that
// read whole and made no sense.
inline bool ended_inside_a_record(const damage_error& e) {
  return std::string(e.what()).rfind("EOF / read error", 0) == 0;
}

// Walks the records of `in` until its end (where a record would begin) or
// until the consumer stops it. Throws damage_error on a damaged record; a
// fatal_error the consumer throws passes through.
//
// With `from_line` above 1, the consumer wants nothing of the lines before
// it but the first line record (which sets an image up): where the input
// can be looked into (see input_stream::can_look_ahead()) and its line
// records have one length, the walk hands on the first line record, works
// out where the first record of line `from_line` lies from its place and
// length, checks the record it lands on and the one before it (their
// codes, lengths, line numbers and the band of the first), and goes on
// from there. When any check fails, it walks every record, as without it.
// The records jumped over are not read: damage among them goes unseen.
//
// With `only_band`, the consumer wants no line record of another band:
// where the input is a regular file read as it is, after a record of that
// band the walk reads the band's records alone, one read each, while they
// lie one stride apart (the records of a line, one a band, of one length)
// with at least 16 KiB of other records between two of them (4 KiB where
// the reads go to the kernel in batches: see input_stream::read_strided()),
// checking each as the jump checks where it lands, and walks record by
// record again from the first that does not hold; the file's last records
// are always walked. The other bands' records between are not read: damage
// among them goes unseen.
//
// With `lines_only`, the consumer wants the line records' numbers and bands,
// not their pixels (a count of rows), and they are handed on with no pixels
// (and a pixel count of 0). Where the input is a regular file read as it
// is, the walk then reads only the first bytes of the records it would
// otherwise read whole: with `only_band`, of the band's records as above;
// without, of every record after a line record, a batch at a time, while
// each is a line record of the same length, of the same line or the next.
// A record so read is handed on once the bytes of the one after it show
// that the file holds it whole; from the first that does not hold, the walk
// goes record by record again, and the file's last record is always walked.
// Records under 4 KiB long (16 KiB where reads are not batched) are walked:
// copying them costs less than a read each.
void scan_records(input_stream& in, record_consumer& consumer, std::int32_t from_line = 0,
                  std::optional<std::int32_t> only_band = std::nullopt, bool lines_only = false);
