// The fatal error: how every part of the converter ends a run it cannot
// finish. It needs nothing else of the program, so every layer can use it.
#pragma once

#include <stdexcept>
#include <string>

// What a fatal error throws. Only the entry point, the fuzz target and tests
// catch it; what() is the message, without the program's name.
struct fatal_error : std::runtime_error {
  using std::runtime_error::runtime_error;
  fatal_error(const std::string& message, std::string advice)
      : std::runtime_error(message), advice(std::move(advice)) {}
  // Lines that follow the message, each said on its own: the numbers
  // behind it, or what to do. Empty for most.
  std::string advice;
};

// A fatal error in what was asked of the input (a band or a window it
// cannot give) rather than in the input itself.
struct request_error : fatal_error {
  using fatal_error::fatal_error;
};

// Ends the run with `message`: throws fatal_error, never returns.
[[noreturn]] void pm_error(const char* message);
[[noreturn]] void pm_error(const std::string& message);
// The same, with a line of advice after the message.
[[noreturn]] void pm_error(const std::string& message, const std::string& advice);
