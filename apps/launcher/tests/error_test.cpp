/*
 * Builds chains of nested errors and checks the single line each gives: the outermost message,
 * plus the system's reason when a cause carries one.
 */
#include "common/error.hpp"

#include <string>

#include <gtest/gtest.h>

namespace wickerloom {
namespace {

TEST(ErrorTest, TheSystemsReasonFollowsTheMessageOnce) {
  struct Case {
    std::string name;
    Error error;
    // Compared in full, so a repeated reason or a leaked intermediate message fails the row.
    std::string shown;
  };
  // Causes nest as the second argument. In the "deeper down" row, "Could not open" is skipped and
  // only the text ending in "(os error 5)" is appended.
  const Case kCases[] = {
      {"no cause", Error("Failed to open zip archive"), "Failed to open zip archive"},
      {"a cause that is not the system's", Error("Failed to extract a.dll", Error("CRC error")),
       "Failed to extract a.dll"},
      {"the system's reason one level down",
       Error("Failed to extract a.dll", Error("No space left on device (os error 28)")),
       "Failed to extract a.dll: No space left on device (os error 28)"},
      {"the system's reason deeper down",
       Error("Failed to create a.dll",
             Error("Could not open", Error("Access is denied. (os error 5)"))),
       "Failed to create a.dll: Access is denied. (os error 5)"},
      {"already in the message", Error("No space left on device (os error 28)"),
       "No space left on device (os error 28)"},
      {"a look-alike without a number", Error("x", Error("y (os error )")), "x"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.message_with_system_cause(), c.shown);
  }
}

}  // namespace
}  // namespace wickerloom
