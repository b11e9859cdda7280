#include <gtest/gtest.h>
TEST(Gate, Smoke) {}
