// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/diagnostics/ICQControl.h"
#include "protocol/session/modNotify.h"

#include "profile/Settings.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/toolkit/WindowPlacement.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/toolkit/modNotifyWindows.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

namespace {

// Builds the debug window, writes log text into it and ends the program when it is closed. The one
// instance sits behind a guarded pointer: DebugWindow makes and loads it when asked to, and
// returns null otherwise if there is none. Text goes through InsertLogText into the model, which
// the log view displays. The flag below is shared by the close handling and the start-up code: on,
// closing ends the run; off, closing only hides the window.
QPointer<ICQControl> debugWindow;
bool atStart = true;

constexpr std::uint32_t WHITE = 0xFFFFFF;

} // namespace

std::string DebugBanner()
{
    return "Quilvane ICQ " QUILVANE_VERSION
           " - ICQ protocol version 5 client, by the Quilvane ICQ developers";
}

ICQControl::ICQControl(QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("ICQControl"));
    setWindowTitle(QStringLiteral("ICQ Debug Window"));
    setWindowIcon(ProgramIcon());
    // An accepted close deletes the window, which sets the guarded pointer to null; the next
    // DebugWindow() then builds a new one.
    setAttribute(Qt::WA_DeleteOnClose);

    log_ = new DebugLogModel(this);
    rtfDebug_ = new DebugLogView(this);
    rtfDebug_->setObjectName(QStringLiteral("rtfDebug"));
    rtfDebug_->SetModel(log_);
    log_->SetKeptLines(Settings::Load().DebugKeptLines);

    stbarControl_ = new PanelStatusBar(3, this);
    stbarControl_->setObjectName(QStringLiteral("stbarControl"));
    stbarControl_->setFixedHeight(Twips(285));

    imgList_ = new ImageList(this);
    imgList_->setObjectName(QStringLiteral("imgList"));
    imgList_->Add(DeferredIcon(QStringLiteral(":/icons/state-connected.svg")));
    imgList_->Add(DeferredIcon(QStringLiteral(":/icons/state-disconnected.svg")));
    imgList_->Add(DeferredIcon(QStringLiteral(":/icons/state-logging-in.svg")));

    // Never opened: it stands for the machine's own address.
    tcp_ = new QTcpSocket(this);
    tcp_->setObjectName(QStringLiteral("TCP"));

    NameControlsForAccessibility(
        this, {{"rtfDebug", "Debug log", "What the client sends, receives and does, oldest first"},
               {"stbarControl", "Timers and connection state"}});
    resize(Twips(9120), Twips(6720));
}

ICQControl::~ICQControl() = default;

QTimer* ICQControl::Timer() const
{
    return ClockTimer();
}

QUdpSocket* ICQControl::Udp() const
{
    return AttachedUdpSocket();
}

void ICQControl::Load()
{
    show();
    SetOuterSize(this, QSize(Twips(9120), Twips(6720)));
    // A row takes its colour when it starts, so this has to come before the banner.
    log_->SetInsertionColour(WHITE);
    // Two breaks make two rows, the banner and a blank line, within one entry.
    InsertLogText(DebugBanner() + "\r\n\r\n", true);
}

void ICQControl::InsertLogText(std::string_view text, bool entry)
{
    log_->Insert(text, entry);
}

void ICQControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int barHeight = stbarControl_->height();
    stbarControl_->setGeometry(0, height() - barHeight, width(), barHeight);
    rtfDebug_->setGeometry(0, 0, width(), std::max(0, stbarControl_->TopEdge()));
}

void ICQControl::closeEvent(QCloseEvent* event)
{
    if (!atStart) {
        // Kept, log and all, for the next Tools > Debug Window.
        event->ignore();
        // An ignored close escapes the deletion on close, so the window has to be hidden by hand.
        hide();
        return;
    }
    event->accept();
    EndProgramSayingGoodbye();
}

void SetDebugWindowAtStart(bool on)
{
    atStart = on;
}

bool DebugWindowAtStart()
{
    return atStart;
}

void ShowDebugWindow()
{
    ICQControl* window = DebugWindow();
    window->show();
    BringForward(window);
}

void EndProgramSayingGoodbye()
{
    StopReconnecting();
    if (Hub().State().ConnectionState == Connected) {
        Disconnect();
    }
    // This only asks the event loop to end; the profile and the windows are closed afterwards, by
    // EndProgram.
    QCoreApplication::quit();
}

ICQControl* DebugWindow(bool create)
{
    if (debugWindow.isNull() && create) {
        debugWindow = new ICQControl();
        // The pointer is set before this, so code reached from here that calls DebugWindow(false)
        // finds the window.
        debugWindow->Load();
        FlushWaitingLogLines();
    }
    return debugWindow.data();
}

std::vector<std::string> DebugLogEntries()
{
    // Reading the log must not open the window, hence false; without a window the result is empty.
    ICQControl* window = DebugWindow(false);
    return window != nullptr ? window->LogModel()->Entries() : std::vector<std::string>{};
}

void ClearDebugLogView()
{
    DropWaitingLogLines();
    if (ICQControl* window = DebugWindow(false)) {
        window->LogModel()->Clear();
    }
}
