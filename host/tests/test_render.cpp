#include <gtest/gtest.h>
TEST(Render, Builds) {}
