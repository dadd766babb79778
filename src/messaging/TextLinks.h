// SPDX-License-Identifier: GPL-3.0-or-later
// The web, FTP and mail addresses in a text, which the windows show as links. Only these schemes
// open: a javascript: or file: address is text like any other.
#pragma once

#include <QString>
#include <QStringView>

#include <vector>

struct TextLink
{
    qsizetype start = 0;
    qsizetype length = 0;
    QString target; // what opens: the address as written
};

// In order, not overlapping.
std::vector<TextLink> FindLinks(QStringView text);
// Whether the whole of `address` is one such link.
bool IsLinkTarget(const QString& address);
