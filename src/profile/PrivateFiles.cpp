// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile/PrivateFiles.h"

#include <QFile>

#include <ftw.h>
#include <sys/stat.h>

namespace {

// Takes group and other permissions away, through the umask for files yet to be created and
// through an nftw walk for existing trees. nftw hands its callback no context, so Narrow counts in
// file-wide variables that NarrowToUser resets, and two calls must not overlap.
constexpr mode_t OTHERS = S_IRWXG | S_IRWXO;
constexpr int OPEN_FOLDERS_AT_MOST = 16;

int narrowed = 0;
int failures = 0;

int Narrow(const char* path, const struct stat* status, int kind, struct FTW*)
{
    if (kind == FTW_SL || kind == FTW_SLN || (status->st_mode & OTHERS) == 0) {
        return 0;
    }
    // The last mask drops the file type bits, which are no permissions: 0100644 becomes 0600.
    if (::chmod(path, status->st_mode & ~OTHERS & 07777) == 0) {
        ++narrowed;
    } else {
        ++failures;
    }
    // Anything but 0 would end the walk, so a failed chmod is only counted.
    return 0;
}

} // namespace

void CreateFilesPrivate()
{
    ::umask(OTHERS);
}

int NarrowToUser(const QStringList& folders, int* failed)
{
    narrowed = 0;
    failures = 0;
    for (const QString& folder : folders) {
        struct stat status = {};
        const QByteArray path = QFile::encodeName(folder);
        if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            continue;
        }
        ::nftw(path.constData(), Narrow, OPEN_FOLDERS_AT_MOST, FTW_PHYS);
    }
    if (failed != nullptr) {
        *failed = failures;
    }
    return narrowed;
}
