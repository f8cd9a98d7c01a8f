/*
 * Keeps the one ScreenEnvironment the process uses.
 */
#include "presentation/screen_environment.h"

ScreenEnvironment &ScreenEnvironment::current()
{
    // Built on first use, with every hook empty until the shell fills it in.
    static ScreenEnvironment environment;
    return environment;
}
