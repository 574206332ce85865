// The three standard descriptors at start-up.
//
// A program started with standard input or standard error closed would hand
// those numbers to the next file it opens: its input would then be read as
// standard input, or its messages written into it. Opening /dev/null in
// their place first keeps every file the program opens off them.
#pragma once

// Makes sure descriptors 0 and 2 are open, on /dev/null where they were
// closed. Standard output is left as it is: a closed one is an error the
// run reports (see output_stream::require_open).
void open_standard_descriptors();
