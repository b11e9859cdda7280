#include "core/config/staff.h"
#include <gtest/gtest.h>
TEST(Staff, Smoke) { EXPECT_TRUE(true); }
