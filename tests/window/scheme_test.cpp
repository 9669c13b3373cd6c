// The embedded start page on the application scheme, in a real web view.
#include <gtest/gtest.h>

#include "test_support.hpp"
