// SPDX-License-Identifier: GPL-3.0-or-later
// The debug window: the log view, the three-panel status bar the clock tick writes, the state
// pictures, the one-second timer and the two socket objects of the transport.
#pragma once

#include "ui/diagnostics/ICQControlLog.h"

#include <QWidget>

#include <string>
#include <string_view>
#include <vector>

class ImageList;
class PanelStatusBar;
class QTcpSocket;
class QTimer;
class QUdpSocket;
class ICQControl;

ICQControl* DebugWindow(bool create);

class ICQControl : public QWidget
{
    Q_OBJECT
public:
    explicit ICQControl(QWidget* parent = nullptr);
    ~ICQControl() override;

    DebugLogModel* LogModel() const { return log_; }
    DebugLogView* LogView() const { return rtfDebug_; }
    PanelStatusBar* StatusBar() const { return stbarControl_; }
    ImageList* Images() const { return imgList_; }
    // The transport's clock and socket, which the window shows.
    QTimer* Timer() const;
    QUdpSocket* Udp() const;
    QTcpSocket* Tcp() const { return tcp_; }

    // One insertion at the end of the log in the current insertion colour.
    void InsertLogText(std::string_view text, bool entry);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend ICQControl* DebugWindow(bool create);
    void Load();

    DebugLogModel* log_ = nullptr;
    DebugLogView* rtfDebug_ = nullptr;
    PanelStatusBar* stbarControl_ = nullptr;
    ImageList* imgList_ = nullptr;
    QTcpSocket* tcp_ = nullptr;
};

// The debug window, created (and loaded: shown, banner written) first when `create` is set
// and it does not exist; null when it does not exist and `create` is not set.
ICQControl* DebugWindow(bool create = true);

// On (the default): the debug window opens at start and closing it ends the program. Off: it
// opens only when asked for and closing it only hides it.
void SetDebugWindowAtStart(bool atStart);
bool DebugWindowAtStart();
// Tools > Debug Window: the window shown in front, made first if need be.
void ShowDebugWindow();
// The end of the run: a live session says goodbye to the server first.
void EndProgramSayingGoodbye();

// The log as entries, each with its time stamp and without its final line break.
std::vector<std::string> DebugLogEntries();
void ClearDebugLogView();

// The banner written when the window loads.
std::string DebugBanner();
