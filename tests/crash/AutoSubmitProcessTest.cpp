#include "SendFlowFixture.h"
TEST(Placeholder, X) {}
