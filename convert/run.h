// convert/, the program: command line, settings, the run, the in-process reader. Uses scene/, image/ and below.
//
// The converter as a callable: everything main does, with the streams
// passed in, so that tests and the fuzzer run it in-process.
#pragma once

#include <string>

#include "support/input_stream.h"
#include "support/output_stream.h"

// Runs one conversion with the command line argc/argv and returns the exit
// status: 0 for an image written whole, 1 for anything else (the reason is
// on `err`). The image goes to `out`. With `input` given, it is read instead
// of opening the input_file argument.
int run(int argc, char** argv, output_stream& out, output_stream& err, input_stream* input = nullptr);

// Writes a message on the error stream. A failure to do so cannot be
// reported anywhere, so it is dropped; the exit status still tells.
void say(output_stream& err, const std::string& text);
