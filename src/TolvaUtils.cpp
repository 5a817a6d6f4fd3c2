#include "TolvaUtils.h"
