#include "records/record_walk.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "records/record_layout.h"
#include "support/pm.h"

namespace {

constexpr const char header_error[] = "EOF / read error reading header";
constexpr const char line_header_error[] = "EOF / read error reading line header";
constexpr const char line_ender_error[] = "EOF / read error reading line ender";
constexpr const char length_error[] = "invalid record length";
constexpr const char line_too_long[] = "line longer than 12000 pixels";
constexpr const char seek_error[] = "seek error";

// The fewest bytes of other records between two of a band's for the walk
// to read the band's records alone (see scan_records): measured, a read of
// one record costs about what copying 12 KiB does; read in batches through
// an io_uring, what copying 2 KiB does.
constexpr std::uint64_t min_skipped_bytes = 16 * 1024;
constexpr std::uint64_t min_skipped_bytes_batched = 4 * 1024;

// Bytes between the pixel data and the end of the line ender.
constexpr std::int32_t ender_end_bytes = line_gap_bytes + line_ender_bytes;

class walk {
 public:
  walk(input_stream& in, record_consumer& consumer, std::int32_t from_line, std::optional<std::int32_t> only_band,
       bool lines_only)
      : in_(in), consumer_(consumer), from_line_(from_line), only_band_(only_band), lines_only_(lines_only) {}

  void run() {
    for (;;) {
      start_ = in_.offset();
      ++record_;
      // The input must end exactly where a record would begin.
      if (in_.at_end()) {
        if (in_.failed()) damaged(record_error);
        return;
      }
      if (from_line_ > 1 && seen_line_) jump_to_window();
      std::int32_t sequence = 0;
      if (pm_readbiglong(in_, &sequence) == -1) damaged(record_error);
      std::size_t available = 0;
      const unsigned char* codes = in_.peek(4, available);
      if (available < 4) damaged(record_error);
      const unsigned char code_1 = codes[0];
      const unsigned char code_2 = codes[1];
      std::copy(codes, codes + 4, codes_);
      in_.consume(4);
      std::int32_t length = 0;
      if (pm_readbiglong(in_, &length) == -1) damaged(record_error);

      // A length below its kind's fixed part would move the walk backwards.
      if (length < record_prefix_bytes) damaged(length_error);
      const std::int32_t remaining = length - record_prefix_bytes;
      if (code_1 == line_code_1 && code_2 == line_code_2) {
        if (length < line_overhead_bytes) damaged(length_error);
        if (length > max_line_record_bytes) damaged(line_too_long);
        // Handed on once its line ender is read, before its tail: a row
        // whose pixels are whole goes out even when the input ends in the
        // record's last bytes.
        if (!line(length)) return;
        pass(line_tail_bytes);
        if (band_only_possible() && !band_only()) return;
        if (lines_only_possible() && !lines_alone()) return;
      } else if (code_1 == header_code_1 && code_2 == header_code_2) {
        if (length < min_header_record_bytes) damaged(length_error);
        // The record's head is copied before its fields are read: a look
        // ahead that takes nothing, so a record cut short fails as before.
        std::size_t available = 0;
        const auto head_bytes = std::min<std::size_t>(static_cast<std::size_t>(length), header_info::head_bytes);
        const unsigned char* body = in_.peek(head_bytes - record_prefix_bytes, available);
        encode_u32_be(head_.data(), static_cast<std::uint32_t>(sequence));
        std::copy(codes_, codes_ + 4, head_.data() + 4);
        encode_u32_be(head_.data() + 8, static_cast<std::uint32_t>(length));
        std::copy(body, body + available, head_.data() + record_prefix_bytes);
        header_info h;
        h.colour = header();
        pass(remaining - header_fields_bytes);
        h.head = {head_.data(), record_prefix_bytes + available};
        consumer_.header_record(h);
      } else {
        pass(remaining);
        consumer_.other_record(length);
      }
    }
  }

 private:
  // What the first bytes of a record say: enough to tell a line record,
  // its length, line and band.
  struct probe {
    bool line = false;
    std::int32_t length = 0;
    std::int32_t number = 0;
    std::int32_t band = 0;
    // A line record of `length` bytes, of line `number`.
    bool is_line(std::int32_t record_length, std::int64_t line_number) const {
      return line && length == record_length && number == line_number;
    }
  };
  static constexpr std::size_t probe_bytes = record_prefix_bytes + 8;
  // records' first bytes read at once where the consumer wants no pixels
  static constexpr std::size_t probes_a_read = 1024;

  static probe read_probe(const unsigned char* p) {
    probe r;
    r.line = p[4] == line_code_1 && p[5] == line_code_2;
    r.length = static_cast<std::int32_t>(decode_u32_be(p + 8));
    r.number = static_cast<std::int32_t>(decode_u32_be(p + 12));
    r.band = static_cast<std::int16_t>(decode_u16_be(p + 18));
    return r;
  }
  // A line record as its first bytes tell it, without its pixels.
  static line_record unread_line(const probe& p) {
    line_record line;
    line.number = p.number;
    line.band = p.band;
    line.length = p.length;
    return line;
  }
  std::optional<probe> probe_at(std::uint64_t offset) const {
    unsigned char bytes[probe_bytes];
    if (!in_.read_at(offset, bytes, sizeof bytes)) return std::nullopt;
    return read_probe(bytes);
  }

  // After the first line record, once: moves to the first record of line
  // from_line_ where the layout allows (see scan_records), else stays. The
  // first line record has been handed on, so that the image is set up from
  // it, as a walk through every record sets it up.
  void jump_to_window() {
    const std::int32_t wanted = from_line_;
    from_line_ = 0;  // tried once, whatever comes of it
    const probe& first = first_line_;
    if (!in_.can_look_ahead() || wanted <= first.number) return;
    const std::int32_t length = first.length;  // in bounds: the walk has read the record
    const auto stride = static_cast<std::uint64_t>(length);
    // the records of the first line, one a band, back to back
    std::uint64_t per_line = 1;
    for (; per_line < 256; ++per_line) {
      const auto p = probe_at(first_line_at_ + per_line * stride);
      if (!p || !p->is_line(length, first.number)) break;
    }
    const std::uint64_t ahead = (static_cast<std::uint64_t>(wanted) - static_cast<std::uint64_t>(first.number)) * per_line;
    // near at hand, the walk reads no more than a jump would
    if (ahead * stride <= input_stream::read_bytes) return;
    const auto landed = probe_at(first_line_at_ + ahead * stride);
    const auto before = probe_at(first_line_at_ + (ahead - 1) * stride);
    if (!landed || !landed->is_line(length, wanted) || landed->band != first.band) return;
    if (!before || !before->is_line(length, std::int64_t{wanted} - 1)) return;
    // the stream stands just past the first line record
    if (!in_.skip((ahead - 1) * stride)) damaged(record_error);  // the file shrank under us
    start_ = in_.offset();
    record_ += ahead - 1;
  }

  // Where the consumer wants one band's line records alone: after a
  // record of that band, walked (see scan_records), unless a try has just
  // failed: then after a few more of them.
  bool band_only_possible() {
    if (!only_band_ || last_.band != *only_band_ || from_line_ > 1 || !in_.reads_a_file()) return false;
    return ++walked_since_try_ > walk_before_retry_;
  }

  // Reads the band's next records alone, one read each, from where they lie
  // one stride apart: the records of a line, one a band, of one length, as
  // those after the record just handed on show. Each record read is checked
  // as the window jump checks where it lands (a line record of the length,
  // the next line, the band); on the first that fails the check, or that the
  // file does not hold whole, the walk goes on record by record from just
  // after the last record handed on. False where the consumer ended the
  // walk.
  bool band_only() {
    walked_since_try_ = 0;
    walk_before_retry_ = 64;  // an irregular file is walked, with a try now and then
    const probe handed = last_;
    const std::uint64_t handed_at = last_at_;
    const auto length = static_cast<std::uint64_t>(handed.length);
    // records from one of the band's to the next: the rest of this line's,
    // then the next line's up to the band
    const std::int64_t next_line = std::int64_t{handed.number} + 1;
    // Between them, strictly: the line's other bands, then the next
    // line's; the band again on its line is a repeat, which only a walk
    // hands on as it comes.
    std::uint64_t per_stride = 0;
    bool on_next_line = false;
    for (std::uint64_t j = 1; j <= 256 && per_stride == 0; ++j) {
      const auto p = probe_at(handed_at + j * length);
      if (!p) return true;
      const bool band = p->band == handed.band;
      if (p->is_line(handed.length, next_line)) {
        if (band) per_stride = j;
        on_next_line = true;
      } else if (!p->is_line(handed.length, handed.number) || band || on_next_line) {
        return true;
      }
    }
    // A read costs a system call, which copying the bytes between outweighs
    // only where they are many: a wide line in three bands or more; read in
    // batches, a line of an XS product's length.
    if (per_stride == 0) return true;
    if ((per_stride - 1) * length < (in_.reads_in_batches() ? min_skipped_bytes_batched : min_skipped_bytes)) {
      walk_before_retry_ = UINT64_MAX;  // nor will it be, further on
      return true;
    }
    // the band's next line, the band's record again
    return read_ahead(per_stride, [](const probe& p, const probe& last) {
      return p.is_line(last.length, std::int64_t{last.number} + 1) && p.band == last.band;
    });
  }

  // Hands on the records lying `per_stride` records apart from the last
  // one handed on, read a batch at a time, while each `fits` the one handed
  // on before it; from the first that does not, or that the file does not
  // hold whole, the walk goes on record by record. Where the consumer wants
  // no pixels, only each record's first bytes are read, and a record is
  // handed on once the next one's have been read: the file holds it whole.
  // False where the consumer ended the walk.
  template <class Fits>
  bool read_ahead(std::uint64_t per_stride, Fits fits) {
    const auto length = static_cast<std::uint64_t>(last_.length);
    const std::uint64_t stride = per_stride * length;
    const std::size_t piece = lines_only_ ? probe_bytes : static_cast<std::size_t>(length);
    const std::size_t batch = lines_only_ ? probes_a_read : std::max<std::size_t>(1, input_stream::read_bytes / length);
    const std::size_t unchecked = lines_only_ ? 1 : 0;  // the last piece read, whose record is not known whole
    const auto pixel_bytes = static_cast<std::size_t>(length) - line_overhead_bytes;
    for (;;) {
      unsigned char* block = in_.side_block(batch * piece);
      const std::size_t got = in_.read_strided(last_at_ + stride, stride, piece, batch, block);
      for (std::size_t i = 0; i + unchecked < got; ++i) {
        const unsigned char* r = block + i * piece;
        const probe p = read_probe(r);
        if (!fits(p, last_)) return resume(last_at_);
        line_record line = unread_line(p);
        if (!lines_only_) {
          const unsigned char* pixels = r + record_prefix_bytes + line_header_bytes;
          line.pixels = {pixels, pixel_bytes};
          line.pixel_count = static_cast<std::int32_t>(decode_u32_be(pixels + pixel_bytes + line_gap_bytes));
        }
        last_at_ += stride;
        record_ += per_stride;
        last_ = p;
        if (!consumer_.handle_line_record(line)) return false;
      }
      if (got < batch) return resume(last_at_);
    }
  }

  // Where the consumer wants no pixels: after a line record, walked, of a
  // length whose bytes cost more to copy than a read does (see
  // scan_records), unless a try has just failed: then after a few more.
  bool lines_only_possible() {
    if (!lines_only_ || only_band_ || from_line_ > 1 || !in_.reads_a_file()) return false;
    const auto skipped = static_cast<std::uint64_t>(last_.length) - probe_bytes;
    if (skipped < (in_.reads_in_batches() ? min_skipped_bytes_batched : min_skipped_bytes)) return false;
    return ++walked_since_try_ > walk_before_retry_;
  }

  // Reads the first bytes alone of the records after the line record just
  // handed on (see read_ahead), each a line record of its length, of the
  // line of the one before it or the next. False where the consumer ended
  // the walk.
  bool lines_alone() {
    walked_since_try_ = 0;
    walk_before_retry_ = 64;  // an irregular file is walked, with a try now and then
    return read_ahead(1, [](const probe& p, const probe& last) {
      return p.line && p.length == last.length &&
             (p.number == last.number || std::int64_t{p.number} == std::int64_t{last.number} + 1);
    });
  }

  // Back to the walk, just after the record at `at`, the last one handed on.
  bool resume(std::uint64_t at) {
    const std::uint64_t next = at + static_cast<std::uint64_t>(last_.length);
    const std::uint64_t here = in_.offset();
    if (next > here && !in_.skip(next - here)) {
      start_ = next;
      ++record_;
      damaged(record_error);  // the file shrank under us
    }
    return true;
  }

  [[noreturn]] void damaged(const char* message) const { throw damage_error(message, start_, record_); }

  // Passes over the rest of the record at hand.
  void pass(std::int32_t remaining) {
    if (!in_.skip(static_cast<std::uint64_t>(remaining))) damaged(record_error);
  }

  // Reads the rest of a header record's fixed part; true for a colour
  // scene.
  bool header() {
    std::int32_t unused = 0;
    if (pm_readbiglong(in_, &unused) == -1) damaged(header_error);
    if (!in_.skip(header_gap_bytes)) damaged(in_.failed() ? seek_error : header_error);
    std::size_t available = 0;
    const unsigned char* field = in_.peek(colour_field_bytes, available);
    if (available < colour_field_bytes) damaged(header_error);
    const bool colour = field[colour_mark_1_at] == 'X' && field[colour_mark_2_at] == 'S';
    in_.consume(colour_field_bytes);
    return colour;
  }

  // Reads a line record up to its line ender and hands it on; the stream
  // then stands at the record's last 60 bytes. The pixels, the gap and the
  // line ender are asked for at once, so that reading the line ender can
  // never move the pixels the consumer is handed.
  bool line(std::int32_t length) {
    line_record r;
    r.length = length;
    std::int32_t unused_long = 0;
    std::int16_t unused_short = 0;
    std::int16_t band = 0;
    if (pm_readbiglong(in_, &r.number) == -1 || pm_readbigshort(in_, &unused_short) == -1 ||
        pm_readbigshort(in_, &band) == -1 || pm_readbiglong(in_, &unused_long) == -1 ||
        pm_readbiglong(in_, &unused_long) == -1 || pm_readbiglong(in_, &unused_long) == -1)
      damaged(line_header_error);
    r.band = band;

    const auto pixel_bytes = static_cast<std::size_t>(length - line_overhead_bytes);
    std::size_t available = 0;
    const unsigned char* pixels = in_.peek(pixel_bytes + ender_end_bytes, available);
    if (available < pixel_bytes + ender_end_bytes) {
      // The first line record names the field it ends in, as its line ender
      // is the first thing read after its pixels.
      if (seen_line_) damaged(record_error);
      if (available >= pixel_bytes && available < pixel_bytes + line_gap_bytes && in_.failed())
        damaged(seek_error);
      damaged(line_ender_error);
    }
    if (!seen_line_) {
      first_line_at_ = start_;
      first_line_ = {true, length, r.number, r.band};
    }
    last_ = {true, length, r.number, r.band};
    last_at_ = start_;
    seen_line_ = true;
    r.pixels = {pixels, pixel_bytes};
    r.pixel_count = static_cast<std::int32_t>(decode_u32_be(pixels + pixel_bytes + line_gap_bytes));
    in_.consume(pixel_bytes + ender_end_bytes);
    return consumer_.handle_line_record(r);
  }

  input_stream& in_;
  record_consumer& consumer_;
  std::int32_t from_line_;  // above 1: the line to jump to, until tried
  std::optional<std::int32_t> only_band_;  // the one band the consumer wants
  bool lines_only_ = false;                // the consumer wants no pixels
  probe last_;                             // the last line record handed on
  std::uint64_t last_at_ = 0;              // and its offset
  std::uint64_t walked_since_try_ = 0;     // of the band's records, since reading it alone was tried
  std::uint64_t walk_before_retry_ = 0;
  std::array<unsigned char, header_info::head_bytes> head_{};  // a header record's head
  unsigned char codes_[4] = {};  // the record at hand's code bytes
  std::uint64_t start_ = 0;   // offset of the record at hand
  std::uint64_t record_ = 0;  // its index, from 1
  bool seen_line_ = false;
  std::uint64_t first_line_at_ = 0;  // offset of the first line record
  probe first_line_;                 // and what it holds
};

}  // namespace

void scan_records(input_stream& in, record_consumer& consumer, std::int32_t from_line,
                  std::optional<std::int32_t> only_band, bool lines_only) {
  walk(in, consumer, from_line, only_band, lines_only).run();
}
