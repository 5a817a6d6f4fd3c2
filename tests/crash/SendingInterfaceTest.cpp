#include "SendFlowFixture.h"
TEST(Placeholder, Y) {}
