// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/session/modNotify.h"

ClientSession& Hub()
{
    return *LiveSession();
}
