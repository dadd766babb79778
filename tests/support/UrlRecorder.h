// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the desktop's handler of the schemes a link may have, and of those it must never
// have: what a click would open is recorded instead of started.
#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <vector>

class UrlRecorder final : public QObject
{
    Q_OBJECT
public:
    UrlRecorder()
    {
        for (const char* scheme : SCHEMES) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
        }
    }
    ~UrlRecorder() override
    {
        for (const char* scheme : SCHEMES) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }

    std::vector<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened.push_back(url); }

private:
    static constexpr const char* SCHEMES[] = {"http",       "https", "ftp", "mailto",
                                              "javascript", "file",  "data"};
};
