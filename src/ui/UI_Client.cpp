// Defaults, the local address, and the main window's load.
#include "ui/UI_Client.h"

#include "session/modDeclaration.h"
#include "ui/WindowToolkit.h"
#include "ui/frmICQMain.h"

#include <QNetworkInterface>

#include <algorithm>
#include <cmath>

namespace {

constexpr double CONTACT_UIN_RANGE = 100663296.0;

std::int32_t ContactUinFromDraw(double r)
{
    const double uin = std::floor(r * CONTACT_UIN_RANGE);
    if (!(uin >= 0.0)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::min(uin, CONTACT_UIN_RANGE - 1.0));
}

} // namespace

void ApplyDefaults()
{
    ReadLocalAddress();
    ServerHost = ConfiguredServerHost;
    ServerPort = ConfiguredServerPort;
    OwnStatus = 0;
    LoginFlag = 1;
    SeedRandomFromClock();
    for (std::int32_t& uin : ContactList) {
        uin = ContactUinFromDraw(NextRandom());
    }
}

void ReadLocalAddress()
{
    // The first IPv4 address of an interface that is up; loopback when there is none.
    std::string address = "127.0.0.1";
    bool found = false;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback()) {
                address = ip.toString().toStdString();
                found = true;
                break;
            }
        }
        if (found) {
            break;
        }
    }
    LocalIp = address;
    // The address object is never bound, so the port it reports, and the login sends, is 0.
    LocalPort = 0;
}

void OpenMainWindow()
{
    if (frmICQMain::instance) {
        return;
    }
    auto* window = new frmICQMain;
    frmICQMain::instance = window;
    window->show();
    SetOuterSize(window, QSize(Twips(3120), Twips(4500)));
    ApplyDefaults();
    FillContactTree();
}

void FillContactTree()
{
    frmICQMain* window = frmICQMain::Instance();
    if (!window) {
        return;
    }
    window->setWindowTitle(QString::number(Session.Uin));
    for (const std::int32_t uin : ContactList) {
        window->AppendContact(QString::number(uin), OFFLINE_IMAGE);
    }
}
