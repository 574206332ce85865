// libFuzzer entry: see fuzz_convert.h.
#include "fuzz/fuzz_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return fuzz_convert(data, size); }
