#include "convert/scene_reader.h"

#include "convert/conversion.h"
#include "records/record_walk.h"

namespace {

// The lines the command line prints after a fatal error, as one text
// (without their "bandpeel: ").
std::string following_lines(const std::string& lines) {
  std::string text;
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    std::string line = lines.substr(at, end - at);
    if (line.compare(0, 10, "bandpeel: ") == 0) line.erase(0, 10);
    if (!line.empty()) text += "\n" + line;
    at = end + 1;
  }
  return text;
}

}  // namespace

read_outcome read_image(int fd, const char* name, const conversion_state& settings, memory_image& image,
                        std::function<bool()> interrupted) {
  read_outcome result;
  std::string discarded;
  output_stream nowhere(&discarded, true);  // stands for an output that can be mended
  input_stream input(fd);
  if (interrupted) input.set_interrupt_check(std::move(interrupted));
  // the block's first size: the rows the scene declares, from the window's first line
  if (settings.lastline == 0) {
    input.decompress();
    if (const auto rows = declared_rows(input, first_window_line(settings)))
      image.expect((*rows + settings.shrink - 1) / settings.shrink);
  }
  conversion c(settings, name, nowhere, nowhere,
               [&image](const image_size& size) { return std::make_unique<memory_encoder>(image, size); });
  c.count_first = false;
  try {
    c.run(input);
  } catch (const fatal_error& e) {
    if (c.source) c.source->abandon();  // a shrink's part-filled block is a row too
    c.note_failure(input, e);
    result.rows = c.source ? c.source->rows_written() : 0;
    if (input.interrupted()) {
      result.failure = "interrupted";
    } else if (const auto* damage = dynamic_cast<const damage_error*>(&e)) {
      result.failure = "damage";
      result.message = e.what() + following_lines(c.what_to_do(e));
      result.offset = damage->offset;
      result.record = damage->record;
    } else {
      result.failure = dynamic_cast<const request_error*>(&e) != nullptr ? "request" : "other";
      result.message = e.what();
      if (!e.advice.empty()) result.message += " (" + e.advice + ")";
    }
  }
  result.notes = c.all_notes();
  // the image is as the window promised, but the scene held more rows
  if (result.failure.empty()) {
    result.message = c.rows_left_out_message();
    if (!result.message.empty()) {
      result.failure = "other";
      result.rows = c.source->rows_written();
    }
  }
  return result;
}

std::string describe_scene(int fd, const char* name, const std::string& leader_path, bool stac,
                                      bool stats) {
  input_stream input(fd);
  const described_scene scene(input, leader_path, stats);
  const scene_report report = scene.report(name);
  return stac ? report.as_stac_item(true) : report.as_json(true);
}
