#include "icon/ico_file.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "icon/launcher_icon.hpp"

namespace wickerloom {
namespace {

TEST(IcoFileTest, ScalingAveragesInPremultipliedAlpha) {
  // Half opaque red beside clear "green": premultiplied, the clear pixel adds no green.
  const IconImage two{2, 1, {255, 0, 0, 255, 0, 255, 0, 0}};
  const IconImage one = scale_icon(two, 1);
  EXPECT_EQ(one.rgba, (std::vector<std::uint8_t>{255, 0, 0, 128}));
}

}  // namespace
}  // namespace wickerloom
