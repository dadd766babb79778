// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/app/modMain.h"

// Hands the process arguments to ProgramEntry and returns its result.
int main(int argc, char** argv)
{
    return ProgramEntry(argc, argv);
}
