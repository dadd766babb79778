// SPDX-License-Identifier: GPL-3.0-or-later
#include "messaging/TextLinks.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// Punctuation that ends a sentence more often than an address.
bool TrailingPunctuation(QChar c)
{
    return QStringView(u".,;:!?'\"").contains(c);
}

// A closing bracket belongs to the address only when the address opened one.
qsizetype Trimmed(QStringView candidate)
{
    // Brackets are recounted after each cut, since a dropped character may uncover another.
    // "a_(b))." loses the dot, then one bracket (1 opened, 2 closed), and stops at "a_(b)", where
    // the counts match.
    qsizetype end = candidate.size();
    while (end > 0) {
        const QChar last = candidate[end - 1];
        if (TrailingPunctuation(last)) {
            --end;
            continue;
        }
        if (last == u')' && candidate.first(end).count(u'(') < candidate.first(end).count(u')')) {
            --end;
            continue;
        }
        break;
    }
    return end;
}

} // namespace

bool IsLinkTarget(const QString& address)
{
    // Strict parsing refuses a malformed address, where Qt's default mode would try to repair it.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto")) {
        // A mailto address has no host; the mailbox is in the path, so a bare "mailto:" is
        // refused.
        return !url.path().isEmpty();
    }
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
            scheme == QLatin1String("ftp")) &&
           !url.host().isEmpty();
}

std::vector<TextLink> FindLinks(QStringView text)
{
    // Static, so the pattern is compiled once. A match runs up to white space, an angle bracket or
    // a double quote, and so may take in closing punctuation.
    static const QRegularExpression start(
        QStringLiteral("\\b(?:(?:https?|ftp)://|mailto:)[^\\s<>\"]+"),
        QRegularExpression::CaseInsensitiveOption);
    std::vector<TextLink> links;
    // Most messages hold no address: those never meet the expression.
    if (!text.contains(u"://") && !text.contains(u"mailto:", Qt::CaseInsensitive)) {
        return links;
    }
    for (QRegularExpressionMatchIterator it = start.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype length = Trimmed(match.capturedView());
        const QString target = match.capturedView().first(length).toString();
        // Checked after trimming, which can leave too little: "mailto:." shrinks to "mailto",
        // which has no scheme.
        if (IsLinkTarget(target)) {
            links.push_back({match.capturedStart(), length, target});
        }
    }
    return links;
}
