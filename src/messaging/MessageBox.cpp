// SPDX-License-Identifier: GPL-3.0-or-later
#include "messaging/MessageBox.h"
#include "protocol/session/modNotify.h"

#include "protocol/session/modDeclaration.h"

// Gives the program's name and passes messages as requests to the message-box seam.
QString ProgramName()
{
    return QStringLiteral("Quilvane ICQ");
}

void ShowMessage(const QString& prompt, const QString& title, bool warning)
{
    MessageBoxRequest request;
    request.prompt = prompt;
    request.title = title.isEmpty() ? ProgramName() : title;
    request.warningIcon = warning;
    // With nothing set in the seam no box appears, and the caller simply goes on.
    if (Hub().State().seams.messageBox) {
        Hub().State().seams.messageBox(request);
    }
}
