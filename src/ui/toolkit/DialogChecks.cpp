// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/toolkit/DialogChecks.h"
#include "protocol/session/modNotify.h"

#include "messaging/MessageBox.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/WindowToolkit.h"

#include <QRegularExpression>
#include <QWidget>

#include <limits>

void SetFixedOuterSize(QWidget* window, QSize outer)
{
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    SetOuterSize(window, outer);
    window->setFixedSize(window->size());
}

std::optional<std::int32_t> CheckedNewContact(const QString& typed)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    const QString number = typed.trimmed();
    bool ok = false;
    const qlonglong value = number.toLongLong(&ok);
    if (!digits.match(number).hasMatch() || !ok || value < 1 ||
        value > std::numeric_limits<std::int32_t>::max()) {
        ShowMessage(QStringLiteral("%1 is not a UIN: a UIN is a whole number from 1 to "
                                   "2147483647, written in digits only.")
                        .arg(Quoted(typed)),
                    QString(), true);
        return std::nullopt;
    }
    const auto uin = static_cast<std::int32_t>(value);
    if (uin == Hub().State().Session.Uin) {
        ShowMessage(QStringLiteral("%1 is your own UIN.").arg(uin), QString(), true);
        return std::nullopt;
    }
    if (InContactList(uin)) {
        ShowMessage(QStringLiteral("%1 is already in your contact list.").arg(uin), QString(),
                    true);
        return std::nullopt;
    }
    return uin;
}
