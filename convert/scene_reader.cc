#include "convert/scene_reader.h"

#include "convert/conversion.h"
#include "convert/record_walk.h"

read_outcome read_image(int fd, const char* name, const conversion_state& settings, memory_image& image) {
  read_outcome result;
  std::string discarded;
  output_stream nowhere(&discarded, true);  // stands for an output that can be mended
  input_stream input(fd);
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
  } catch (const damage_error& e) {
    result.failure = "damage";
    result.message = e.what();
    result.offset = e.offset;
    result.record = e.record;
  } catch (const fatal_error& e) {
    result.failure = dynamic_cast<const request_error*>(&e) != nullptr ? "request" : "other";
    result.message = e.what();
    if (!e.advice.empty()) result.message += " (" + e.advice + ")";
  }
  result.notes = c.all_notes();
  return result;
}

nlohmann::ordered_json describe_scene(int fd, const char* name, const std::string& leader_path, bool stac,
                                      bool stats) {
  input_stream input(fd);
  const described_scene scene(input, leader_path, stats);
  const scene_report report = scene.report(name);
  return stac ? report.as_stac_item() : report.as_json();
}
