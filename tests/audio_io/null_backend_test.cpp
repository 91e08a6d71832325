#include <gtest/gtest.h>
TEST(NullBackend, Placeholder) {}
