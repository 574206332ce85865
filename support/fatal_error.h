// The fatal error: how every part of the converter ends a run it cannot
// finish. It needs nothing else of the program, so every layer can use it.
#pragma once

#include <stdexcept>
#include <string>

// What a fatal error throws. Only the entry point, the fuzz target and tests
// catch it; what() is the message, without the program's name.
struct fatal_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Ends the run with `message`: throws fatal_error, never returns.
[[noreturn]] void pm_error(const char* message);
[[noreturn]] void pm_error(const std::string& message);
