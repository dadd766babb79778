// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol's events, told through the signals of the session object.
#pragma once

#include "protocol/session/ClientSession.h"

// The live session, whose signals tell what the protocol does.
ClientSession& Hub();
