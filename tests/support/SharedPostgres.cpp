/*
 * Keeps the server in a function-local static, so the first call constructs it.
 */
#include "SharedPostgres.h"

TemporaryPostgres &sharedPostgres()
{
    static TemporaryPostgres server;
    return server;
}
