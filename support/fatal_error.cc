/*
 * Each overload throws fatal_error; only the two-string one sets advice, otherwise left empty.
 */
#include "support/fatal_error.h"

void pm_error(const char* message) { throw fatal_error(message); }

void pm_error(const std::string& message) { throw fatal_error(message); }

void pm_error(const std::string& message, const std::string& advice) { throw fatal_error(message, advice); }
